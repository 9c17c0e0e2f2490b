#pragma once
// The last lines of a text file, oldest first. Every read error is
// swallowed: a missing file gives no lines.

#include <deque>
#include <string>

class Tail {
public:
    Tail(const std::string& path, size_t maximumLines);
    virtual ~Tail() = default;

    const std::deque<std::string>& GetLines() const { return m_lines; }

private:
    std::deque<std::string> m_lines;
};
