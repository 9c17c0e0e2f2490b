#pragma once
// A datagram socket with one peer: Write sends to it, Read takes one datagram
// and records its sender as the peer. Reads and writes wait with a time-out
// in milliseconds like those of TCPSocket. One thread at a time.

#include "framework/net/Socket.h"

#include <netinet/in.h>
#include <string>

class UDPSocket : public Socket {
public:
    UDPSocket(int handle, int timeoutMs);
    ~UDPSocket() override = default;

    // A new datagram socket (the one held before is closed) whose peer is
    // ipText:portText; sends nothing. UDPSocketException "UDPSocket::Connect -
    // inet_addr() failed" when ipText is not an address or is 0.0.0.0.
    void Connect(const std::string& ipText, const std::string& portText, bool nonBlocking);

    // One datagram; its size. A datagram larger than the buffer throws
    // SocketException. readAll has no meaning for datagrams.
    virtual int Read(char* buffer, int length, int& received, int timeoutMs, bool readAll);
    virtual int Write(const char* data, int length, int& sent, int timeoutMs);

    // Closes the handle: there is no connection to shut down.
    void Destroy() override;

    virtual int OnReceive(char* buffer, int length, int timeoutMs);
    virtual int OnSend(const char* data, int length, int timeoutMs);

    // Throws UDPSocketTimeoutException when the wait runs out.
    void SelectReadWrite(int handle, bool reading, int timeoutMs);
    void CheckSocketStatus(bool reading);

protected:
    sockaddr_in m_peer{};
    std::string m_peerText;
};
