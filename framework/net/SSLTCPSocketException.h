#pragma once
// The TLS context or the TLS object of one connection could not be set up.
// Failures of an established TLS connection are SocketExceptions instead.

#include "framework/StdException.h"

class SSLTCPSocketException : public StdException {
public:
    using StdException::StdException;
};
