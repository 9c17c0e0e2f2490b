#pragma once
// A failed service-control action (register, unregister, start, stop). The
// code tells the kind of failure and becomes the process's exit status; the
// text is what the administrator is shown. Copyable; thrown by value.

#include "framework/StdSystemException.h"

#include <string>

class ServiceException : public StdSystemException {
public:
    static constexpr int kCallFailed = 1;
    static constexpr int kAccessDenied = 2;
    static constexpr int kServiceDoesNotExist = 3;
    static constexpr int kAlreadyRunning = 4;
    static constexpr int kNotRunning = 5;
    static constexpr int kCreateFailed = 6;

    ServiceException(int code, const std::string& text) : StdSystemException(code, text) {}
};
