#pragma once
// The client of the encryption-key web service, the one class the shared
// library QMClientNode exports to other programs.
//
// Each command sends one HTTP POST with a form-encoded body (every value
// percent-encoded, so no value can add a field) to "/Encrypt.srv" over a new
// plain connection, keeps the reply body in replyBody and its status in
// replyStatus ("250", or "221" when the body holds "<error>"), and returns
// replyBody as a C string, valid until the next command on this object.
// A command that fails (no connection, an HTTP error status, no answer
// within the time-out) keeps the previous reply and returns it: an empty
// text before the first success. No exception leaves a command.
//
// The settings come from the product's settings file ($ZARN_SETTINGS, or
// /etc/zarn/zarn.conf), read again at every command: qm_url (the host, or
// hosts separated by ";"), qm_port (default 80) and qm_timeout (ms, for the
// connect, the write and each read; default 5000, also for 0 or less).
// While qm_url is empty the service is off: a command makes no connection
// and returns the previous reply.
//
// Not for concurrent use: a command replaces the body an earlier result
// points into. Separate objects may be used on separate threads.

#include <string>

#define QMCLIENTNODE_EXPORT __attribute__((visibility("default")))

class QMCLIENTNODE_EXPORT EncryptManager {
public:
    EncryptManager();
    EncryptManager(const EncryptManager& other);
    virtual ~EncryptManager();

    const char* ClearUsers();
    const char* ClearPkeys();
    const char* ClientID(const std::string& user_name, const std::string& password_hash,
                         const std::string& licence_key);
    const char* CheckID(const std::string& user_name);
    const char* Login(const std::string& user_name, const std::string& password_hash);
    const char* StoreKey(const std::string& email_address, const std::string& public_key_hash,
                         const std::string& key_pair_xml, const std::string& key_life_days);
    const char* GetKeyPairEncrypt(const std::string& email_address);
    const char* GetKeyPairDecrypt(const std::string& public_key_hash);
    const char* ExpireKey(const std::string& public_key_hash);

private:
    int m_kind;

public:
    std::string replyBody;
    std::string replyStatus;
};
