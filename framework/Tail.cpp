#include "framework/Tail.h"

#include <fstream>

Tail::Tail(const std::string& path, size_t maximumLines)
{
    try {
        std::ifstream file(path);
        std::string line;
        while (file && std::getline(file, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            m_lines.push_back(std::move(line));
            if (m_lines.size() > maximumLines) {
                m_lines.pop_front();
            }
        }
    } catch (...) {
        // Keep what was read.
    }
}
