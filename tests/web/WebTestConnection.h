#pragma once
// Both ends of a web connection inside one test: the server side as the
// TCPSocket a WebRequest reads and a WebResponse writes, and the client
// side as a plain descriptor the test writes requests into and reads
// answers from. A socket pair, so no port is needed.

#include "framework/net/TCPSocket.h"
#include "tests/support/LoopbackSocket.h"

#include <cstdint>
#include <string>

namespace testsupport {

class WebTestConnection {
public:
    // peer: the client's IPv4 address as text, e.g. "127.0.0.1".
    explicit WebTestConnection(const std::string& peer = "127.0.0.1");

    TCPSocket& Server() { return m_server; }
    // Sends the bytes as the client.
    void Send(const std::string& bytes);
    // The client stops sending (the server then reads an end).
    void CloseClientSending();
    // What the server has written so far.
    std::string Received();

private:
    TCPSocket m_server;
    UniqueFd m_client;
};

uint32_t AddressOf(const std::string& text);

}  // namespace testsupport
