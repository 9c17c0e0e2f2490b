#include "web/SetupCode.h"

#include "framework/StdException.h"
#include "framework/StringUtils.h"

#include <array>
#include <map>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace {

struct Slot {
    std::mutex lock;
    std::string code;
};

Slot& TheSlot()
{
    static Slot slot;
    return slot;
}

// The refused requests of each client address: the minute of its last log
// line and how many came since. Old minutes go once the map grows large.
struct WrongCodes {
    long long minute = 0;
    int since = 0;
};
constexpr size_t kMaxAddresses = 4096;
std::mutex g_wrongMutex;
std::map<std::string, WrongCodes> g_wrong;

}  // namespace

std::optional<int> SetupCode::NoteRefused(const std::string& address, long long minute)
{
    const std::lock_guard<std::mutex> lock(g_wrongMutex);
    if (g_wrong.size() >= kMaxAddresses && g_wrong.count(address) == 0) {
        std::erase_if(g_wrong, [minute](const auto& entry) { return entry.second.minute < minute; });
    }
    WrongCodes& codes = g_wrong[address];
    if (codes.minute == minute) {
        ++codes.since;
        return std::nullopt;
    }
    const int since = codes.since;
    codes = {minute, 0};
    return since;
}

std::string SetupCode::Draw()
{
    std::array<unsigned char, kBytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw StdException("SetupCode - no random bytes available");
    }
    std::string code = BytesToHex(bytes.data(), bytes.size());
    Slot& slot = TheSlot();
    const std::lock_guard<std::mutex> guard(slot.lock);
    slot.code = code;
    return code;
}

bool SetupCode::Check(const std::string& given)
{
    Slot& slot = TheSlot();
    const std::lock_guard<std::mutex> guard(slot.lock);
    return !slot.code.empty() && given.size() == slot.code.size() &&
           CRYPTO_memcmp(given.data(), slot.code.data(), given.size()) == 0;
}
