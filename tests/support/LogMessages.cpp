#include "tests/support/LogMessages.h"

#include "tests/support/TextFile.h"

#include <algorithm>
#include <filesystem>
#include <thread>

namespace testsupport {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(20);

// "2024-05-01 10:00:00 [ 12] Info: text" -> "Info: text".
std::string MessageOf(const std::string& line)
{
    const size_t threadEnd = line.find("] ");
    return threadEnd == std::string::npos ? line : line.substr(threadEnd + 2);
}

}  // namespace

std::vector<std::string> ReadLogMessages(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".log") {
            files.push_back(entry.path().string());
        }
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> messages;
    for (const std::string& file : files) {
        for (const std::string& line : ReadLines(file)) {
            messages.push_back(MessageOf(line));
        }
    }
    return messages;
}

bool WaitForLogMessage(const std::string& folder, const std::string& text, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        for (const std::string& message : ReadLogMessages(folder)) {
            if (message.find(text) != std::string::npos) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

bool ContainsInOrder(const std::vector<std::string>& messages, const std::vector<std::string>& wanted,
                     std::string& missing)
{
    auto position = messages.begin();
    for (const std::string& message : wanted) {
        position = std::find(position, messages.end(), message);
        if (position == messages.end()) {
            missing = message;
            return false;
        }
        ++position;
    }
    missing.clear();
    return true;
}

}  // namespace testsupport
