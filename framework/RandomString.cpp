/*
 * Fills a string with uniformly drawn characters from one process-wide generator, which the
 * constructor uses under a lock.
 */
#include "framework/RandomString.h"

#include <ctime>
#include <mutex>
#include <random>

namespace {

std::mutex g_generatorLock;

// Call with g_generatorLock held; seedExtra has an effect only on the first call.
std::mt19937& Generator(size_t seedExtra)
{
    // Seeded once per process, on first use.
    static std::mt19937 generator(static_cast<unsigned>(std::time(nullptr)) + static_cast<unsigned>(seedExtra) +
                                  std::random_device{}());
    return generator;
}

}  // namespace

RandomString::RandomString(size_t length, const std::string& alphabet)
{
    // Leaves the text empty; an empty alphabet would also make size() - 1 wrap around.
    if (alphabet.empty() || length == 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(g_generatorLock);
    std::mt19937& generator = Generator(length);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    m_text.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        m_text.push_back(alphabet[pick(generator)]);
    }
}
