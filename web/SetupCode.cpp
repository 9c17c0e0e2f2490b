#include "web/SetupCode.h"

#include "framework/StdException.h"
#include "framework/StringUtils.h"

#include <array>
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

}  // namespace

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
