#pragma once
// length characters drawn at random from an alphabet, e.g. MIME boundaries.
// Not for secrets: session ids and salts come from the TLS library's generator.

#include <string>

class RandomString {
public:
    RandomString(size_t length, const std::string& alphabet);
    virtual ~RandomString() = default;

    const std::string& ToString() const { return m_text; }

private:
    std::string m_text;
};
