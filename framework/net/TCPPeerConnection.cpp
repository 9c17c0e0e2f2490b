#include "framework/net/TCPPeerConnection.h"

#include <poll.h>

TCPPeerConnection::TCPPeerConnection(int timeoutMs) : m_socket(0, timeoutMs) {}

void TCPPeerConnection::Connect(const std::string& hosts, const std::string& port, int timeoutMs)
{
    m_socket.Connect(hosts, port, true, timeoutMs, false);
}

void TCPPeerConnection::ClearHosts()
{
    m_socket.ClearHosts();
}

bool TCPPeerConnection::IsOpen() const
{
    return m_socket.HasHandle();
}

int TCPPeerConnection::GetHandle() const
{
    return m_socket.GetHandle();
}

void TCPPeerConnection::Write(const char* data, int length, int& sent, int timeoutMs)
{
    m_socket.Write(data, length, sent, timeoutMs);
}

std::string TCPPeerConnection::ReadLine(int timeoutMs)
{
    return m_socket.ReadLine(timeoutMs);
}

bool TCPPeerConnection::HasInput() const
{
    if (m_socket.GetBufferedSize() > 0) {
        return true;
    }
    if (!m_socket.HasHandle()) {
        return false;
    }
    pollfd entry{m_socket.GetHandle(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

void TCPPeerConnection::Close()
{
    m_socket.Destroy();
}

void TCPPeerConnection::SetAbandonHandle(int handle)
{
    m_socket.SetAbandonHandle(handle);
}
