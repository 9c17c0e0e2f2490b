/*
 * Turns each public command into a command name with its form fields and hands it to RunCommand,
 * which opens an EncryptSocket, sends the command and stores the answer. The state shared between
 * commands is replyBody and replyStatus, passed by reference and replaced together. The pointer
 * returned leads into replyBody, so a caller that needs the text for longer must copy it before
 * the next command on the same object.
 */
#include "keyclient/EncryptManager.h"

#include "framework/Logger.h"
#include "framework/net/SocketException.h"
#include "keyclient/EncryptSocket.h"

#include <exception>

namespace {

constexpr int kKind = 4;

// One command on its own connection. The kept reply changes only when a
// reply arrived; every failure is logged and swallowed.
const char* RunCommand(const char* name, const char* command, const std::vector<EncryptSocket::Field>& fields,
                       std::string& replyBody, std::string& replyStatus)
{
    try {
        // Built inside the try block because its constructor calls Connect, and an exception from
        // there must not leave the command either.
        EncryptSocket socket;
        if (!socket.IsEnabled()) {
            return replyBody.c_str();
        }
        // Kept in locals until RequestCommand has returned: if it throws, the stored body and
        // status still belong to the same earlier reply.
        std::string status;
        std::string body = socket.RequestCommand(command, fields, status);
        replyStatus = std::move(status);
        replyBody = std::move(body);
    } catch (const SocketException& e) {
        // A socket failure is logged as a warning; this handler stands first so that the general
        // one below does not log it as an error.
        fwk::Logger::Log(fwk::kLogWarning, "EncryptManager::%s - %s", name, e.what());
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "EncryptManager::%s - %s", name, e.what());
    } catch (const char* text) {
        fwk::Logger::Log(fwk::kLogError, "EncryptManager::%s - %s", name, text);
    } catch (...) {
        fwk::Logger::Log(fwk::kLogError, "EncryptManager::%s - Something wrong...", name);
    }
    return replyBody.c_str();
}

}  // namespace

EncryptManager::EncryptManager() : m_kind(kKind) {}

// The copy has its own strings, so a command on one object leaves pointers from the other valid.
EncryptManager::EncryptManager(const EncryptManager& other)
    : m_kind(other.m_kind), replyBody(other.replyBody), replyStatus(other.replyStatus)
{
}

EncryptManager::~EncryptManager() = default;

const char* EncryptManager::ClearUsers()
{
    // Without fields the body sent is just "command=clear_users".
    return RunCommand("ClearUsers", "clear_users", {}, replyBody, replyStatus);
}

const char* EncryptManager::ClearPkeys()
{
    return RunCommand("ClearPkeys", "clear_pkeys", {}, replyBody, replyStatus);
}

const char* EncryptManager::ClientID(const std::string& user_name, const std::string& password_hash,
                                     const std::string& licence_key)
{
    // The first text names the method in the log; the second is the command the service receives.
    return RunCommand("ClientID", "client_id",
                      {{"user_name", user_name}, {"password_hash", password_hash}, {"licence_key", licence_key}},
                      replyBody, replyStatus);
}

const char* EncryptManager::CheckID(const std::string& user_name)
{
    return RunCommand("CheckID", "check_id", {{"user_name", user_name}}, replyBody, replyStatus);
}

const char* EncryptManager::Login(const std::string& user_name, const std::string& password_hash)
{
    // password_hash is sent as the caller gives it; no hashing is done here.
    return RunCommand("Login", "login", {{"user_name", user_name}, {"password_hash", password_hash}}, replyBody,
                      replyStatus);
}

const char* EncryptManager::StoreKey(const std::string& email_address, const std::string& public_key_hash,
                                     const std::string& key_pair_xml, const std::string& key_life_days)
{
    // The XML needs no escaping here, as FormEncode turns "<" into "%3C" and "&" into "%26".
    // key_life_days goes out as the text given, with no check that it is a number.
    return RunCommand("StoreKey", "store_key",
                      {{"email_address", email_address},
                       {"public_key_hash", public_key_hash},
                       {"key_pair_xml", key_pair_xml},
                       {"key_life_days", key_life_days}},
                      replyBody, replyStatus);
}

const char* EncryptManager::GetKeyPairEncrypt(const std::string& email_address)
{
    return RunCommand("GetKeyPairEncrypt", "get_key_pair_encrypt", {{"email_address", email_address}}, replyBody,
                      replyStatus);
}

const char* EncryptManager::GetKeyPairDecrypt(const std::string& public_key_hash)
{
    return RunCommand("GetKeyPairDecrypt", "get_key_pair_decrypt", {{"public_key_hash", public_key_hash}}, replyBody,
                      replyStatus);
}

const char* EncryptManager::ExpireKey(const std::string& public_key_hash)
{
    return RunCommand("ExpireKey", "expire_key", {{"public_key_hash", public_key_hash}}, replyBody, replyStatus);
}
