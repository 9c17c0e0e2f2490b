#pragma once
// Small file helpers for tests.

#include <string>
#include <vector>

namespace testsupport {

std::string ReadFile(const std::string& path);
// The file's lines without their line ends; none for a missing file.
std::vector<std::string> ReadLines(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace testsupport
