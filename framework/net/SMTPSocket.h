#pragma once
// The small SMTP client the system sends its own mails with (digests, rescued
// mail, error-log reports): one connection, the greeting, HELO, one mail and
// QUIT. Plain SMTP only: no EHLO, authentication, TLS or pipelining; every
// reply is expected on one line. Every line it sends, commands and data,
// goes out as SMTPLineWriter writes it. Make one object per mail; one
// thread at a time.

#include "framework/net/TCPSocket.h"

#include <string>
#include <vector>

class SMTPSocket : public TCPSocket {
public:
    static constexpr int kReplyTimeoutMs = 60000;

    SMTPSocket(int handle, int timeoutMs);
    ~SMTPSocket() override = default;

    void Destroy() override;

    // Connects (host may be a ";" list), reads the greeting and says HELO.
    // Does nothing when already connected. Throws SocketException,
    // TCPSocketTimeoutException or SMTPSocketException.
    virtual void Connect(const std::string& host, const std::string& port, const std::string& heloName,
                         bool nonBlocking);
    using TCPSocket::Connect;

    // MAIL FROM, one RCPT TO per bracketed address of to (or the whole text
    // when it holds none), DATA, the data, "." and QUIT. The data's lines
    // (ended by LF or CR LF in the text) go out as SMTPLineWriter writes
    // them. Refuses, before sending anything, an address that holds CR or
    // LF. True when every reply was a success.
    bool SendMail(const std::string& from, const std::string& to, const std::string& data);

    // Reads one reply line: accepted when it starts with a digit up to '3'.
    void CheckResponse();

    // Every "<...>" run of the text, brackets included, in order.
    static std::vector<std::string> ExtractAddresses(const std::string& text);
};
