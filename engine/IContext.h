#pragma once
// The mail context of one SMTP session: the mail being received and the
// facts of the session that the verdict needs. The session feeds the mail
// through it line by line and then asks for the verdict (ProcessEmail, in
// the derived class), which comes back as one value. Operations that need a mail do nothing, and queries
// answer 0, false or "", while there is none.
//
// Thread safety: one context belongs to one session thread. The mail it
// holds may be shared with other threads once the verdict runs; the mail
// guards its own shared fields.

#include "engine/Verdict.h"
#include "framework/Pointer.h"
#include "mail/Email.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace fwk {

class IContext {
public:
    IContext() = default;
    virtual ~IContext() = default;

    IContext(const IContext&) = delete;
    IContext& operator=(const IContext&) = delete;

    // A new client connection: no HELO argument, not authenticated, and a
    // new mail.
    void NewSession();
    // Drops the current mail and starts a new one (check requested, no
    // upload, a new mail id). The HELO argument and the MTA's acceptance of
    // the client's AUTH are the connection's: they stay.
    virtual void NewEmail();
    // The caller supplies each line's end.
    virtual void AppendHeader(const std::string& text);
    // Throws EmailException "Email::AppendBody - max body size reached" once
    // the body is longer than 0x7800000 bytes; the test comes before the
    // append, so the body can pass the limit by one line.
    virtual void AppendBody(const std::string& text);
    // The same for one line given without its end: CR LF is added.
    virtual void AppendBodyLine(std::string_view line);
    // The first Subject line wins.
    virtual void SetSubject(const std::string& text);
    virtual void SetMailFrom(const std::string& text);
    // Lower-cased; recipients after the first are joined by one blank and
    // mark the mail as having several.
    virtual void AddRecipient(const std::string& text);
    virtual void SetHelo(const std::string& text);
    // An IPv4 address as the socket layer gives it (network byte order).
    virtual void SetClientIP(const uint32_t& address);
    virtual void SetAuthenticated(bool authenticated);
    // The verdict on the current mail.
    virtual Verdict ProcessEmail() = 0;

    int GetEmailID() const;
    bool IsMultiRecipient() const;
    std::string GetHeaderText() const;
    std::string GetBody() const;
    std::string GetSmtpFrom() const;
    std::string GetHeaderFrom() const;
    std::string GetRecipients() const;

    const Pointer<Email>& GetEmail() const { return m_email; }
    const std::string& GetHelo() const { return m_helo; }
    uint32_t GetClientIP() const { return m_clientIP; }
    bool IsAuthenticated() const { return m_authenticated; }

protected:
    Pointer<Email> m_email;
    std::string m_helo;
    uint32_t m_clientIP = 0;
    bool m_authenticated = false;
};

}  // namespace fwk
