#include "framework/net/TCPPeerConnection.h"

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

void TCPPeerConnection::Close()
{
    m_socket.Destroy();
}

void TCPPeerConnection::SetAbandonHandle(int handle)
{
    m_socket.SetAbandonHandle(handle);
}
