#pragma once
// A failed operating-system call: the error number and a readable message
// "<place>() failed with code <n>: <system text>".

#include "framework/StdException.h"

#include <string>

// The system's text for an errno value, without a trailing line end; empty
// for a code the system does not know.
std::string GetSystemErrorText(int code);

// "<place>() failed with code <code>: <text>", or the text alone when the
// place is empty.
std::string FormatSystemError(const std::string& place, int code);

class StdSystemException : public StdException {
public:
    StdSystemException(int code, const std::string& text) : StdException(text), m_code(code) {}

    // Takes errno at the moment of construction: build it right after the
    // failed call.
    explicit StdSystemException(const std::string& place);

    int GetErrorCode() const { return m_code; }

private:
    StdSystemException(const std::string& place, int code)
        : StdException(FormatSystemError(place, code)), m_code(code) {}

    int m_code;
};
