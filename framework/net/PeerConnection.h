#pragma once
// The connection to a peer that a client of a line protocol holds: connect
// to a host list, write bytes, read whole lines, each with a time-out in
// milliseconds, and close. TCPPeerConnection is the real one; a test puts a
// scripted one in its place, so a peer that fails, closes or lets a read
// run out its time-out can be played without a network or the wait.
//
// Failures are the socket layer's exceptions (SocketException and its
// kinds; TCPSocketTimeoutException for a wait that ran out).
//
// Thread safety: an object belongs to one thread at a time.

#include <string>

class PeerConnection {
public:
    PeerConnection() = default;
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;
    virtual ~PeerConnection() = default;

    // Connects to the first reachable entry of a ";" list of hosts, each
    // try within timeoutMs. Does nothing while open.
    virtual void Connect(const std::string& hosts, const std::string& port, int timeoutMs) = 0;
    // The next Connect looks the host list up again.
    virtual void ClearHosts() = 0;
    [[nodiscard]] virtual bool IsOpen() const = 0;
    // The descriptor that a watcher may shut down while the owner leaves the
    // connection alone; -1 when there is none.
    [[nodiscard]] virtual int GetHandle() const = 0;
    // Writes all of the bytes unless the peer stops taking them; sent holds
    // how many went.
    virtual void Write(const char* data, int length, int& sent, int timeoutMs) = 0;
    // The next line without its line end; "" when the peer closed.
    virtual std::string ReadLine(int timeoutMs) = 0;
    // Bytes from the peer (or its close) wait to be read now; never waits.
    [[nodiscard]] virtual bool HasInput() const = 0;
    virtual void Close() = 0;
    // A handle whose readiness ends every wait for the peer with
    // SocketAbandonedException (see TCPSocket); Socket::kNoHandle: none.
    virtual void SetAbandonHandle(int handle) = 0;
};
