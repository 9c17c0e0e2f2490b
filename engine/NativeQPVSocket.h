#pragma once
// The client end of the cloud reputation service's "QPV/1" line protocol:
// the service greets, the client announces the protocol and logs in with a
// digest response to the service's challenge, then sends content checks
// ("ContentCheck": is this fingerprint known spam?) and uploads
// ("UploadContent": the anonymised lines of a spam mail).
//
// Every failure is an exception (NativeQPVException.h, or the transport's
// SocketException and TCPSocketTimeoutException); none is caught here.
// Each reply must arrive whole within qpv_timeout of its request, however
// its bytes trickle in, and a reply to a mail's command must name that
// mail's id: one naming another answers another question and ends the
// connection's use (NativeQPVException). A
// failed Connect may leave the connection open and not logged in: the caller
// closes it with Destroy, and the next Connect starts from the greeting.
//
// The password never leaves this object in clear: only its digest goes on
// the wire and nothing here logs it.
//
// Thread safety: one socket belongs to one cloud worker; no lock of its own.

#include "framework/Pointer.h"
#include "framework/SettingsTable.h"
#include "framework/net/TCPSocket.h"
#include "mail/Email.h"

#include <string>
#include <vector>

class NativeQPVSocket : public TCPSocket {
public:
    static constexpr int kDefaultConnectTimeoutMs = setting::kSocketTimeout.DefaultInt();
    static constexpr int kDefaultReplyTimeoutMs = setting::kQpvTimeout.DefaultInt();
    static constexpr const char* kRealm = "Quorvane";

    NativeQPVSocket();
    ~NativeQPVSocket() override = default;

    // Connects and logs in when no connection is open; otherwise only reads
    // the settings again.
    virtual void Connect();
    void Destroy() override;

    // True when the service knows the mail as spam.
    bool CheckContent(const Pointer<Email>& mail);
    // Sends the anonymised mail; answers the mail's id.
    int UploadContent(const Pointer<Email>& mail);

    // Reads the settings when the settings store changed since the last read.
    void ReadSettings();
    // An empty host list switches the cloud service off.
    bool IsConfigured() const { return !m_hostList.empty(); }
    // The configured host list and port, as last read.
    const std::string& GetHostList() const { return m_hostList; }
    const std::string& GetPort() const { return m_port; }

    // The code of a greeting or login reply: three digits and a blank.
    static int ExtractHandshakeStatusCode(const std::string& line);
    // A fresh client nonce from the cryptographic generator.
    static std::string MakeCnonce();
    // The RFC 2617 digest response (qop "auth", nonce count 00000001) for
    // method "QPV" and URI "login" in the service's realm.
    static std::string DigestResponse(const std::string& user, const std::string& password, const std::string& nonce,
                                      const std::string& cnonce);
    // "<application>; <version>" with every blank as "%20".
    static std::string ClientIdentification(const std::string& application, const std::string& version);

private:
    void CheckConnectResponse();
    void CheckResponse();
    void CheckSuccessful(const Pointer<Email>& mail);
    void Login();
    // One line of a reply that must be whole by the deadline; "" when the
    // service closed first.
    std::string ReadReply(Deadline deadline);
    // One reply of one line, within the reply time-out from now.
    std::string ReadReply();
    Deadline ReplyDeadline() const;
    // Throws unless the reply's first piece is the mail's id.
    static void CheckNamesMail(const std::vector<std::string>& pieces, const Pointer<Email>& mail,
                               const std::string& line);
    void SendLine(const std::string& text);

    int m_settingsVersion = -1;
    std::string m_applicationName;
    std::string m_versionText;
    int m_replyTimeoutMs = kDefaultReplyTimeoutMs;
    std::string m_port;
    std::string m_hostList;
    std::string m_userName;
    std::string m_password;
};
