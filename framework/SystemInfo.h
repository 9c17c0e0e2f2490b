#pragma once
// Texts describing the host system, for the error-log report.

#include <string>

// One line naming the operating system, its release and machine, ending in
// CR LF. False (the text unchanged) when the system cannot tell.
bool GetWindowsVersionText(std::string& text);
// "Hardware information: \r\n" and one indented line per value, then an
// empty line.
bool GetHardwareInfoText(std::string& text);
