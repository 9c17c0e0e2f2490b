#pragma once
// An accepted connection (handle and peer address) as a shared object, so an
// idle channel thread can be handed a connection through a
// BlockingQueue<Pointer<SocketIP>>. Always held through Pointer<SocketIP>.
// It owns nothing: the socket the handle is attached to closes it.

#include "framework/RefCount.h"

#include <cstdint>

class SocketIP : public RefCount {
public:
    SocketIP(int handle, uint32_t peerAddress) : m_handle(handle), m_peerAddress(peerAddress) {}

    int GetHandle() const { return m_handle; }
    // The peer's IPv4 address in network byte order.
    uint32_t GetPeerAddress() const { return m_peerAddress; }

private:
    const int m_handle;
    const uint32_t m_peerAddress;
};
