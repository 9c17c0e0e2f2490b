#pragma once
// The exceptions of the TCP socket layer. SocketException reports a failed
// socket call or a broken connection and keeps the error number (errno) for
// catchers that must tell a dead socket from a passing failure.
// TCPSocketTimeoutException reports a wait that ran out; it is not a
// SocketException, so catch it first where both are handled.

#include "framework/StdException.h"

#include <string>

class SocketException : public StdException {
public:
    explicit SocketException(std::string message, int code = 0) : StdException(std::move(message)), m_code(code) {}

    // The errno of the failure; 0 when the failure had none.
    int GetErrorCode() const { return m_code; }

private:
    int m_code;
};

class TCPSocketException : public StdException {
public:
    using StdException::StdException;
};

class TCPSocketTimeoutException : public TCPSocketException {
public:
    using TCPSocketException::TCPSocketException;
};

// The packet-dump file could not be opened.
class TCPPacketSnifferException : public StdException {
public:
    using StdException::StdException;
};

// A wait for the peer that the socket's abandon handle ended (a stop): no
// failure of the peer or of the connection, so no SocketException.
class SocketAbandonedException : public StdException {
public:
    using StdException::StdException;
};

// Caught by the SMTP session and the cloud workers as an orderly close of the
// peer; the socket layer itself reports a close as an empty read.
class SocketClosedException : public StdException {
public:
    using StdException::StdException;
};
