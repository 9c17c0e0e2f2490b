#pragma once
// A TCP byte stream: listening and accepting, adopting an accepted handle,
// connecting to a list of hosts with fail-over, reads and writes that wait
// with a time-out in milliseconds, and a read-ahead buffer that serves whole
// lines. OnReceive and OnSend are the only places that move bytes, so a TLS
// socket can run the same stream through its own layer by overriding them.
//
// Every stream it opens or accepts sets TCP_NODELAY: the line protocols on
// top of it would otherwise wait for delayed acknowledgements.
// A socket object belongs to one thread at a time. The two chunk sizes are
// process-wide and set once at start-up, before any connection exists.

#include "framework/DelimiterLine.h"
#include "framework/SettingsTable.h"
#include "framework/net/Socket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class TCPSocket : public Socket {
public:
    // A line longer than this without its line end (and the dot of a
    // dot-stuffed data line, LineBound) ends the connection's use;
    // ReadWholeLine counts it exactly, whatever receives it came in.
    static constexpr size_t kMaximumLineLength = 1024 * 1024;

    using Deadline = std::chrono::steady_clock::time_point;

    TCPSocket(int handle, int timeoutMs);
    ~TCPSocket() override = default;

    // Binds and listens on the first resolved address that allows it. True at
    // once when a handle is held. Throws the last address's SocketException
    // when none does (the handle is then closed).
    bool Listen(const std::string& host, const std::string& port);
    // Waits for one connection; stores the new handle in the argument and the
    // peer's address and text in this (listening) object. Failure throws.
    bool Accept(int& handle);

    // Makes this object the stream of an accepted connection.
    virtual void Attach(int handle, uint32_t peerAddress, bool nonBlocking);

    // Connects to the first reachable entry of a ";" list of hosts (one host
    // name stands for all its addresses; "" is 127.0.0.1), trying the entries
    // in rotation and starting after the one tried last. Always non-blocking,
    // each try within the socket's own time-out; the last three arguments are
    // for subclasses. Does nothing when a handle is held. The list is built
    // once per object: ClearHosts makes the next call build it again.
    virtual void Connect(const std::string& hosts, const std::string& port, bool nonBlocking, int timeoutMs,
                         bool useTLS);
    void ClearHosts();

    // All IPv4 addresses of a host as dotted texts joined by ";".
    std::string ResolveAll(const std::string& host, const std::string& port);
    // Moves the rotation index on (wrapping) and answers that entry.
    std::string NextHost();

    // A handle whose readiness ends every wait of this socket for its peer
    // (the connect, a read, a write that waits) with
    // SocketAbandonedException: a stop raises it (fwk::StopSignal), so a
    // connection that holds nothing yet need not keep the stop waiting.
    // kNoHandle, the default: none.
    void SetAbandonHandle(int handle) { m_abandonHandle = handle; }

    // Waits until the handle is ready for at most timeoutMs (no limit when 0
    // or less). Throws TCPSocketTimeoutException or SocketException, or
    // SocketAbandonedException.
    void SelectReadWrite(int handle, bool reading, int timeoutMs);
    // Turns the errno of a failed receive or send into an exception; returns
    // for an interruption or, on a non-blocking socket, a would-block.
    void CheckSocketStatus(bool reading);

    // Bytes received (also stored in received); 0 when the peer closed. It
    // waits only while nothing has arrived: after a receive that filled its
    // buffer a plain stream receives again at once, otherwise it waits for
    // the handle first. Without readAll it returns after the first receive
    // that gave bytes.
    virtual int Read(char* buffer, int length, int& received, int timeoutMs, bool readAll);
    // Writes all of the data unless the peer stops taking it; bytes written.
    // A plain stream waits for the handle only when a send would block.
    virtual int Write(const char* data, int length, int& sent, int timeoutMs);
    // The next line without its line end; "" when the peer closed and nothing
    // is buffered. A time-out keeps what was buffered.
    virtual std::string ReadLine(int timeoutMs);
    // The next line as the peer sent it, without its LF and one CR before
    // it, for a peer whose close or slowness must never pass for a line:
    // the line must end within timeoutMs of its first byte (the first byte
    // within timeoutMs of the call; no limit when 0 or less), else
    // TCPSocketTimeoutException; when
    // the peer closes, an unfinished rest is dropped and
    // SocketClosedException thrown.
    std::string ReadWholeLine(int timeoutMs);
    // How long a line ReadWholeLine takes: maximumLength bytes, or for
    // the lines of an SMTP mail's data one byte more when the line begins
    // with a dot, the dot a client adds for transparency (RFC 5321
    // 4.5.3.1.6 counts the line without it).
    enum class LineBound { kPlain, kDotStuffed };
    // The same into line, whose storage is reused from one line to the next.
    void ReadWholeLine(std::string& line, int timeoutMs, LineBound bound = LineBound::kPlain,
                       size_t maximumLength = kMaximumLineLength);
    // The last line ReadWholeLine gave ended in CR LF, not in a bare LF.
    bool LastLineEndedInCrLf() const { return m_lastLineCrLf; }
    virtual void WriteLine(const std::string& text, int timeoutMs);
    // At least length bytes (fewer when the peer closed): the whole buffer,
    // which is then empty.
    virtual std::string ReadBytes(size_t length, int timeoutMs);
    // Exactly length bytes (fewer when the peer closed); bytes received
    // beyond them stay buffered for the next read, as a pipelined request.
    std::string ReadExactly(size_t length, int timeoutMs);

    // Waits until bytes are buffered (here or in a TLS layer) or the peer
    // sends some or closes, reading nothing, for at most timeoutMs (no limit
    // when 0 or less): TCPSocketTimeoutException after it.
    void WaitForPeer(int timeoutMs);
    // For a message whose time and size are bounded as a whole (a request
    // head, a body), so a peer that trickles bytes cannot hold the
    // connection: waits for the first byte of the next message. True once
    // a byte is buffered, false when the peer closed first;
    // TCPSocketTimeoutException after timeoutMs (no limit when 0 or less).
    bool WaitForInput(int timeoutMs);
    // The next line without its line end (LF, or CR LF; every other CR
    // stays in the line), which must end by the deadline
    // (else TCPSocketTimeoutException) and within maximumBytes bytes, its
    // line end included (else nothing, and the bytes stay buffered). A peer
    // that closes before the line end throws SocketClosedException (the
    // unfinished rest is dropped): a cut line never passes for a whole one.
    std::optional<std::string> ReadLineBefore(Deadline deadline, size_t maximumBytes);
    // ReadExactly with one deadline for all the bytes:
    // TCPSocketTimeoutException when they have not arrived by then.
    std::string ReadExactlyBefore(size_t length, Deadline deadline);
    virtual void ClearBuffer();
    // Before closing after an answer that ends the connection: stops
    // sending, so the peer sees the end right after the answer, and reads
    // past what the peer still sends, up to maximumBytes or timeoutMs or
    // the peer's own end. A close with unread bytes would reset the
    // connection and could take the answer with it. With idleMs, a peer
    // silent that long ends it before timeoutMs; with minimumRate (bytes a
    // second) too, a peer that falls behind that pace, idleMs of grace
    // given, ends it: a trickle keeps no connection for what it claimed.
    void ShutdownAndDrain(int timeoutMs, size_t maximumBytes, int idleMs = 0, long long minimumRate = 0);

    void Destroy() override;

    virtual int OnReceive(char* buffer, int length, int timeoutMs);
    virtual int OnSend(const char* data, int length, int timeoutMs);

    uint32_t GetPeerAddress() const { return m_peerAddress; }
    // "address:port" of the connected peer, else the peer's address text.
    std::string PeerName() const;
    const std::string& GetPeerText() const { return m_peerText; }
    // The local port of the handle in host byte order (0 without a handle),
    // e.g. the port a listen on port "0" was given.
    uint16_t GetLocalPort() const;
    size_t GetBufferedSize() const { return m_readBuffer.size() - m_readStart; }

    // The packet dump of every received chunk.
    void SetSniffer(bool use, const std::string& fileName);

    // The read chunk sizes of plain and TLS streams. Set once at start-up.
    // A read takes whatever has arrived up to its chunk, so a burst of
    // pipelined lines or a whole mail costs one receive.
    static constexpr int kDefaultPlainChunkSize = setting::kMaxBufferSizeNossl.DefaultInt();
    static constexpr int kDefaultTLSChunkSize = setting::kMaxBufferSizeSsl.DefaultInt();
    static void SetChunkSizes(int plain, int tls);
    static int GetChunkSize(bool tls);

protected:
    // One host text, all its addresses, each within timeoutMs. Throws
    // SocketException "Socket already connected" when a handle is held.
    void ConnectHost(const std::string& host, const std::string& port, bool nonBlocking, int timeoutMs);
    // Puts the stream's handles in place and sets TCP_NODELAY.
    void SetStreamHandle();
    // True when bytes wait inside a layer above the handle (a TLS record
    // already taken off the socket): a read must not wait for the handle.
    virtual bool HasBufferedInput() const { return false; }

    DelimiterLine m_hosts;
    int m_hostIndex = 0;
    // Bytes received and not yet handed out start at m_readStart: lines are
    // taken by moving the offset, and the consumed front is dropped only
    // before more bytes are appended.
    std::string m_readBuffer;
    size_t m_readStart = 0;
    uint32_t m_peerAddress = 0;
    bool m_tls = false;
    bool m_useSniffer = false;
    std::string m_snifferFile;
    int m_readHandle = kNoHandle;
    int m_writeHandle = kNoHandle;
    int m_abandonHandle = kNoHandle;
    std::string m_peerText;

private:
    [[noreturn]] void ThrowTimeout(const char* context, int timeoutMs, bool reading);
    [[noreturn]] void ThrowAbandoned(const char* context, bool reading);
    // The milliseconds left until the deadline, at least 1; throws the
    // time-out once it has passed.
    int TimeLeft(Deadline deadline, const char* context);
    // ReceiveChunk waiting until the deadline at most; false when its wait
    // ended before the deadline without bytes (throws once it has passed).
    bool ReceiveChunkBefore(Deadline deadline, const char* context);
    // Fails the connection's use when a line of length bytes (without its
    // line end and its uncounted leading bytes) is past the bound.
    void CheckLineLength(size_t length, size_t bound = kMaximumLineLength, size_t uncounted = 0);
    // The same for the line still without its LF in the buffer: a CR at its
    // end may yet be the line end's.
    void CheckPartialLineLength(size_t bound = kMaximumLineLength, size_t uncounted = 0);
    // The leading bytes of the buffered line that its bound does not count.
    [[nodiscard]] size_t UncountedOfBufferedLine(LineBound bound) const;
    void ReceiveChunk(int timeoutMs);
    // A receive on a handle whose receives wait; only the first of a read
    // waits.
    int ReceiveWaiting(char* buffer, int length, bool first);
    // After a waiting receive's time-out ran out or a signal ended it (a
    // stopped and continued process): throws the read's time-out once its
    // whole wait since started has passed, else sets the receive to wait
    // the rest.
    void WaitOn(int timeoutMs, std::chrono::steady_clock::time_point started);
    // Makes the handle's receives wait and their time-out fit the wait.
    void PrepareWaitingReceive(int timeoutMs);
    void SetReceiveTimeout(int timeoutMs);
    void CompactBuffer();
    // Receives until the buffer holds at least length bytes or the peer
    // closed.
    void BufferAtLeast(size_t length, int timeoutMs);
    std::string TakeBuffered(size_t length);

    std::string m_chunk;
    // The handle's receives wait (O_NONBLOCK cleared; sends still never
    // wait, they pass MSG_DONTWAIT), for at most m_receiveWaitMs (0: no
    // limit) as set in SO_RCVTIMEO.
    bool m_waitInReceive = false;
    int m_receiveWaitMs = 0;
    bool m_lastLineCrLf = false;
};
