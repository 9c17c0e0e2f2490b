#pragma once
// A request the web server answers with an error page instead of serving
// it: a malformed escape or number (400), a body above the configured
// maximum (413), a transfer coding it does not speak (501). Carries the
// status code for the answer.

#include "framework/StdException.h"

#include <string>

class WebException : public StdException {
public:
    WebException(int code, std::string message) : StdException(std::move(message)), m_code(code) {}

    int GetCode() const { return m_code; }

private:
    int m_code;
};
