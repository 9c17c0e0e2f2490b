#pragma once
// A stop that a poll can wait on: once raised, its handle reads as ready
// until it is lowered again. Sockets that wait for a peer with it as their
// abandon handle (TCPSocket::SetAbandonHandle) end the wait the moment a
// stop raises it, with no thread touching another's socket.
//
// Safe from any thread. Without an eventfd (a process out of handles) it
// has no handle and never ends a wait: the waits then run to their own
// time-outs, as they did before there was a stop signal.

namespace fwk {

class StopSignal {
public:
    StopSignal();
    ~StopSignal();

    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void Raise();
    void Lower();
    [[nodiscard]] bool IsRaised() const;
    // For a poll (POLLIN); -1 when none could be made.
    [[nodiscard]] int Handle() const { return m_handle; }

private:
    int m_handle;
};

}  // namespace fwk
