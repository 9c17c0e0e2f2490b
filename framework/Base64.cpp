#include "framework/Base64.h"

#include <array>

namespace {

constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';

constexpr std::array<signed char, 256> MakeDecodeTable()
{
    std::array<signed char, 256> table{};
    for (auto& entry : table) {
        entry = -1;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    }
    return table;
}

constexpr std::array<signed char, 256> kDecodeTable = MakeDecodeTable();

}  // namespace

std::string Base64::Encode(std::string_view bytes)
{
    return Encode(bytes.data(), bytes.size());
}

std::string Base64::Encode(const void* bytes, size_t length)
{
    const auto* data = static_cast<const unsigned char*>(bytes);
    std::string text;
    text.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        text.push_back(kAlphabet[(group >> 18) & 0x3F]);
        text.push_back(kAlphabet[(group >> 12) & 0x3F]);
        text.push_back(kAlphabet[(group >> 6) & 0x3F]);
        text.push_back(kAlphabet[group & 0x3F]);
    }
    const size_t rest = length - i;
    if (rest == 0) {
        return text;
    }
    const unsigned group = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
    text.push_back(kAlphabet[(group >> 18) & 0x3F]);
    text.push_back(kAlphabet[(group >> 12) & 0x3F]);
    if (rest == 2) {
        text.push_back(kAlphabet[(group >> 6) & 0x3F]);
    } else {
        text.push_back(kPad);
    }
    text.push_back(kPad);
    return text;
}

std::string Base64::Decode(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    unsigned group = 0;
    int count = 0;
    for (char c : text) {
        const int value = kDecodeTable[static_cast<unsigned char>(c)];
        if (value < 0) {
            break;  // "=", a line break or any other character ends the data
        }
        group = (group << 6) | static_cast<unsigned>(value);
        if (++count == 4) {
            bytes.push_back(static_cast<char>((group >> 16) & 0xFF));
            bytes.push_back(static_cast<char>((group >> 8) & 0xFF));
            bytes.push_back(static_cast<char>(group & 0xFF));
            group = 0;
            count = 0;
        }
    }
    if (count == 2) {
        bytes.push_back(static_cast<char>((group >> 4) & 0xFF));
    } else if (count == 3) {
        bytes.push_back(static_cast<char>((group >> 10) & 0xFF));
        bytes.push_back(static_cast<char>((group >> 2) & 0xFF));
    }
    return bytes;
}

std::optional<std::string> Base64::DecodeStrict(std::string_view text)
{
    // Decode stops at whatever is no Base64, and leaves bits of a last
    // group unread: only the text Encode writes back is the bytes' own.
    std::string bytes = Decode(text);
    if (Encode(bytes) != text) {
        return std::nullopt;
    }
    return bytes;
}
