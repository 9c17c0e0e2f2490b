#pragma once
// The failures of the cloud reputation service client. A worker catches
// them by kind: AuthenticationException (a refused login, code 401) and
// NativeQPVException (a service that is not available, a malformed reply,
// no reply) are handled apart from the transport's own socket failures.
// ProblemEmailException is the service refusing one uploaded mail.

#include "framework/StdException.h"

class NativeQPVException : public StdException {
public:
    using StdException::StdException;
};

// A command or login step got no reply: the connection is gone.
class NativeQPVSocketException : public NativeQPVException {
public:
    using NativeQPVException::NativeQPVException;
};

class AuthenticationException : public StdException {
public:
    using StdException::StdException;
};

// The service refused an uploaded mail; the message is its reply line.
class ProblemEmailException : public StdException {
public:
    using StdException::StdException;
};
