#pragma once
// The connection to a peer over TCP (TCPSocket): the PeerConnection every
// program connection uses. Connects with a non-blocking socket, without TLS.
//
// Thread safety: an object belongs to one thread at a time.

#include "framework/net/PeerConnection.h"
#include "framework/net/TCPSocket.h"

#include <string>

class TCPPeerConnection : public PeerConnection {
public:
    // The socket's own time-out, for calls that are given none.
    explicit TCPPeerConnection(int timeoutMs);

    void Connect(const std::string& hosts, const std::string& port, int timeoutMs) override;
    void ClearHosts() override;
    [[nodiscard]] bool IsOpen() const override;
    [[nodiscard]] int GetHandle() const override;
    void Write(const char* data, int length, int& sent, int timeoutMs) override;
    std::string ReadLine(int timeoutMs) override;
    [[nodiscard]] bool HasInput() const override;
    void Close() override;
    void SetAbandonHandle(int handle) override;

private:
    TCPSocket m_socket;
};
