#pragma once
// The abandon handle of a connection for a span of its use: set while this
// lives, none after. Holds for any connection that takes one
// (SetAbandonHandle): a TCPSocket, a PeerConnection.

#include "framework/net/Socket.h"

template <typename Connection>
class AbandonedBy {
public:
    AbandonedBy(Connection& connection, int handle) : m_connection(connection)
    {
        m_connection.SetAbandonHandle(handle);
    }
    ~AbandonedBy() { m_connection.SetAbandonHandle(Socket::kNoHandle); }
    AbandonedBy(const AbandonedBy&) = delete;
    AbandonedBy& operator=(const AbandonedBy&) = delete;

private:
    Connection& m_connection;
};
