#pragma once
// Reads the daily log files that a zarn process wrote into a folder, for
// tests that check what it logged and in which order.

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// Every line of every "*.log" file of the folder, oldest day first, with
// the time stamp and thread id cut off: "Info: Close database....".
std::vector<std::string> ReadLogMessages(const std::string& folder);

// Waits until a logged message contains text; false when the limit passed.
bool WaitForLogMessage(const std::string& folder, const std::string& text, std::chrono::milliseconds limit);

// True when messages hold every wanted message in that order (others may
// come between); otherwise missing names the first one not found in order.
bool ContainsInOrder(const std::vector<std::string>& messages, const std::vector<std::string>& wanted,
                     std::string& missing);

}  // namespace testsupport
