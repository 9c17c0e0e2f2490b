/*
 * Joins a server socket and a client descriptor through a Unix socket pair, so one thread can send
 * a request, let the server code answer and then collect the answer.
 */
#include "tests/web/WebTestConnection.h"

#include <arpa/inet.h>
#include <stdexcept>
#include <sys/socket.h>

namespace testsupport {

uint32_t AddressOf(const std::string& text)
{
    in_addr address{};
    inet_pton(AF_INET, text.c_str(), &address);
    return address.s_addr;
}

WebTestConnection::WebTestConnection(const std::string& peer) : m_server(0, 3000)
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::runtime_error("socketpair failed");
    }
    m_client.Reset(ends[1]);
    m_server.Attach(ends[0], AddressOf(peer), true);
}

void WebTestConnection::Send(const std::string& bytes)
{
    if (!SendText(m_client.Get(), bytes)) {
        throw std::runtime_error("send failed");
    }
}

void WebTestConnection::CloseClientSending()
{
    shutdown(m_client.Get(), SHUT_WR);
}

std::string WebTestConnection::Received()
{
    std::string all;
    char buffer[65536];
    while (true) {
        const ssize_t count = recv(m_client.Get(), buffer, sizeof(buffer), MSG_DONTWAIT);
        // A drained pair gives -1 because of MSG_DONTWAIT and a closed one gives 0; both end the
        // loop.
        if (count <= 0) {
            return all;
        }
        all.append(buffer, static_cast<size_t>(count));
    }
}

}  // namespace testsupport
