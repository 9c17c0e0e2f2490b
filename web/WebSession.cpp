/*
 * Holds one session's identity and its changing state. The id, token, sequence and address are
 * fixed at construction and read without a lock; the values, account and last access time share
 * the session's mutex. Writing a value or the account notes the access time, reading does not.
 */
#include "web/WebSession.h"

#include "framework/Logger.h"
#include "framework/StdException.h"
#include "framework/StringUtils.h"

#include <atomic>
#include <openssl/rand.h>

namespace {

// Each byte becomes two hex digits, so 16 bytes give the 32 characters of kIdLength; change both
// together, or IsWellFormedId refuses the ids made here.
constexpr size_t kIdBytes = 16;

// Sequence numbers start above 1000, as the first sessions always did.
std::atomic<uint64_t> g_sequence{1000};

}  // namespace

WebSession::WebSession(uint32_t clientAddress)
    : m_id(NewId()), m_token(NewId()), m_sequence(NextSequence()), m_clientAddress(clientAddress)
{
    // The id is a credential: the log names the session by its sequence.
    fwk::Logger::Log(fwk::kLogDebug, "WebSession::WebSession - created sessionID(%llu)",
                     static_cast<unsigned long long>(m_sequence));
}

WebSession::~WebSession()
{
    fwk::Logger::Log(fwk::kLogDebug, "WebSession::~WebSession - ended sessionID(%llu)",
                     static_cast<unsigned long long>(m_sequence));
}

std::string WebSession::NewId()
{
    unsigned char bytes[kIdBytes];
    // RAND_bytes returns 1 on success; on anything else the buffer must not become an id, so
    // construction fails.
    if (RAND_bytes(bytes, static_cast<int>(kIdBytes)) != 1) {
        throw StdException("WebSession::WebSession - no random session id available");
    }
    return BytesToHex(bytes, kIdBytes);
}

uint64_t WebSession::NextSequence()
{
    // fetch_add returns the value before the addition, so the first session gets 1001, and two
    // threads cannot draw the same number.
    return g_sequence.fetch_add(1) + 1;
}

bool WebSession::IsWellFormedId(const std::string& text)
{
    if (text.size() != kIdLength) {
        return false;
    }
    for (const char c : text) {
        // Upper-case hex is refused, since NewId writes lower case and the store looks ids up by
        // exact text.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

void WebSession::SetValue(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_lastAccess = fwk::DateTime::Now();
    m_values[ToLower(name)] = value;
}

std::string WebSession::GetValue(const std::string& name, const std::string& defaultValue) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    const auto found = m_values.find(ToLower(name));
    // The default stands in for a missing name only; a value stored as empty comes back empty.
    return found == m_values.end() ? defaultValue : found->second;
}

std::map<std::string, std::string> WebSession::GetValues() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The copy is made under the lock, so the caller can walk it while other requests change the
    // session.
    return m_values;
}

fwk::DateTime WebSession::GetLastAccess() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastAccess;
}

void WebSession::SetAccount(const std::string& account)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_lastAccess = fwk::DateTime::Now();
    m_account = account;
}

std::string WebSession::GetAccount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_account;
}
