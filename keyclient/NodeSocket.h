#pragma once
// A connection to one path of a web service whose host and port come from
// settings: one form POST per connection, plain TCP. The subclass names the
// path and reads the settings. With an empty host the service is off and
// Connect makes no connection. One object belongs to one thread.

#include "framework/net/HTTPSocket.h"

#include <string>

class NodeSocket : public HTTPSocket {
public:
    // Until the settings are read: no connection, a time-out of 30000 ms.
    explicit NodeSocket(std::string path);
    // Closes the connection.
    ~NodeSocket() override;

    using HTTPSocket::Connect;
    // Reads the settings, then connects to host:port within the socket's
    // time-out; nothing while the host is empty. Throws SocketException.
    virtual void Connect();
    void Destroy() override;

    // POSTs the form-encoded body to the path; the reply body. A reply
    // without an HTTP/1.1 status line or with an error status (400 and up)
    // throws StdException.
    std::string Post(const std::string& body);
    // "221" when the body holds "<error>", else "250".
    static std::string ReplyStatus(const std::string& replyBody);

    bool IsEnabled() const { return !m_host.empty(); }

protected:
    virtual void ReadSettings() = 0;

    std::string m_path;
    int m_settingsVersion = 0;
    std::string m_port;
    std::string m_host;
};
