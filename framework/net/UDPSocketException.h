#pragma once
// The exceptions of the datagram socket: a peer text that is not an address,
// and a wait for readiness that ran out. Other failures of the datagram
// socket are SocketException.

#include "framework/StdException.h"

class UDPSocketException : public StdException {
public:
    using StdException::StdException;
};

class UDPSocketTimeoutException : public UDPSocketException {
public:
    using UDPSocketException::UDPSocketException;
};
