/*
 * Reads and writes whole files through standard streams; only writing reports a file that cannot
 * be opened.
 */
#include "tests/support/TextFile.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened yields an empty string, the same as an empty file.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    // Lines split at "\n" only, so a "\r" before it stays in the line.
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        lines.push_back(line);
    }
    return lines;
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        throw std::runtime_error("cannot write " + path);
    }
    file << content;
}

}  // namespace testsupport
