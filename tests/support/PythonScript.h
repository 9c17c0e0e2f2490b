#pragma once
// Runs a Python script of the tests on mails written into a folder of their
// own, by name, and gives what it printed: the independent reader the
// gateway's readings are compared with.

#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace testsupport {

inline std::string RunPythonOnMails(const std::string& script, const std::map<std::string, std::string>& mails)
{
    TempDir folder;
    for (const auto& [name, data] : mails) {
        WriteFile(folder.File(name), data);
    }
    const std::string command = "python3 '" + script + "' '" + folder.Path() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), pclose);
    if (!output) {
        throw std::runtime_error("cannot run " + command);
    }
    std::string text;
    char buffer[4096];
    for (size_t got = fread(buffer, 1, sizeof buffer, output.get()); got > 0;
         got = fread(buffer, 1, sizeof buffer, output.get())) {
        text.append(buffer, got);
    }
    if (pclose(output.release()) != 0) {
        throw std::runtime_error(command + " failed");
    }
    return text;
}

}  // namespace testsupport
