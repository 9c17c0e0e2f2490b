#pragma once
// A request the web server answers with an error page instead of serving
// it: a malformed escape or number (400), a body above the configured
// maximum (413), a transfer coding it does not speak (501). Carries the
// status code for the answer, and whether the connection must close after
// it (a request built to confuse, such as one carrying a NUL byte).

#include "framework/StdException.h"

#include <string>

class WebException : public StdException {
public:
    WebException(int code, std::string message, bool closes = false)
        : StdException(std::move(message)), m_code(code), m_closes(closes)
    {
    }

    int GetCode() const { return m_code; }
    bool ClosesConnection() const { return m_closes; }

private:
    int m_code;
    bool m_closes;
};
