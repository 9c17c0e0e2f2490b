#include "web/WebParameters.h"

#include "framework/Trim.h"
#include "web/WebException.h"

#include <algorithm>

namespace {

constexpr int kBadRequest = 400;
constexpr const char* kNulText = "NUL byte in a parameter";
constexpr std::string_view kBlanks = Trim::kWhitespace;

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes text, handing each byte to put; throws as WebParameters::Decode.
template <class Put>
void DecodeInto(std::string_view text, Put put)
{
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') {
            throw WebException(kBadRequest, kNulText, true);
        }
        if (c == '+') {
            put(' ');
            continue;
        }
        if (c != '%') {
            put(c);
            continue;
        }
        if (i + 2 >= text.size()) {
            throw WebException(kBadRequest, "Escape specifier too close to end of string");
        }
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            throw WebException(kBadRequest, "Escape specifier not followed by two hex digits");
        }
        if (high == 0 && low == 0) {
            throw WebException(kBadRequest, kNulText, true);
        }
        put(static_cast<char>(high * 16 + low));
        i += 2;
    }
}

bool IsEscaped(std::string_view text)
{
    return text.find_first_of("%+") != std::string_view::npos;
}

std::string_view TrimBlanks(std::string_view text)
{
    const size_t start = text.find_first_not_of(kBlanks);
    if (start == std::string_view::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

// A piece's name and value as written: without '=', both are the piece.
std::pair<std::string_view, std::string_view> Split(std::string_view piece)
{
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
        return {TrimBlanks(piece), TrimBlanks(piece)};
    }
    return {TrimBlanks(piece.substr(0, equals)), TrimBlanks(piece.substr(equals + 1))};
}

// The escaped name written means the plain name; the text was checked.
bool Names(std::string_view written, std::string_view name)
{
    if (!IsEscaped(written)) {
        return written == name;
    }
    size_t at = 0;
    bool same = true;
    DecodeInto(written, [&](char c) {
        same = same && at < name.size() && name[at] == c;
        ++at;
    });
    return same && at == name.size();
}

}  // namespace

std::string WebParameters::Decode(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    DecodeInto(text, [&decoded](char c) { decoded += c; });
    return decoded;
}

std::string_view WebParameters::Hold(std::string text)
{
    // A deque never moves what it holds: views stay valid.
    return m_texts.emplace_back(std::move(text));
}

void WebParameters::AddPairs(std::string_view text)
{
    for (size_t start = 0;;) {
        const size_t end = std::min(text.find('&', start), text.size());
        const auto [name, value] = Split(text.substr(start, end - start));
        try {
            DecodeInto(name, [](char) {});
            DecodeInto(value, [](char) {});
        } catch (const WebException&) {
            // The pairs before the bad one count.
            if (start > 0) {
                m_entries.push_back({Entry::Kind::kPairs, {}, text.substr(0, start - 1)});
            }
            throw;
        }
        if (end == text.size()) {
            break;
        }
        start = end + 1;
    }
    m_entries.push_back({Entry::Kind::kPairs, {}, text});
}

void WebParameters::Parse(std::string_view text)
{
    AddPairs(Hold(std::string(text)));
}

void WebParameters::ParseForm(std::string body)
{
    const std::string_view held = Hold(std::move(body));
    m_entries.push_back({Entry::Kind::kValue, kRawData, held});
    AddPairs(held);
}

std::optional<std::string_view> WebParameters::FindPair(std::string_view pairs, std::string_view name)
{
    // From the end: the last pair of the name is the one that counts.
    for (size_t end = pairs.size();;) {
        const size_t amp = end == 0 ? std::string_view::npos : pairs.rfind('&', end - 1);
        const size_t start = amp == std::string_view::npos ? 0 : amp + 1;
        const auto [written, value] = Split(pairs.substr(start, end - start));
        if (Names(written, name)) {
            return value;
        }
        if (amp == std::string_view::npos) {
            return std::nullopt;
        }
        end = amp;
    }
}

std::optional<WebParameters::Found> WebParameters::Lookup(std::string_view name) const
{
    for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry) {
        switch (entry->kind) {
            case Entry::Kind::kRemoved:
                if (entry->name == name) {
                    return std::nullopt;
                }
                break;
            case Entry::Kind::kValue:
                if (entry->name == name) {
                    return Found{entry->text, false};
                }
                break;
            case Entry::Kind::kPairs:
                if (const std::optional<std::string_view> value = FindPair(entry->text, name)) {
                    return Found{*value, IsEscaped(*value)};
                }
                break;
        }
    }
    return std::nullopt;
}

std::string WebParameters::Get(const std::string& name, const std::string& defaultValue) const
{
    const std::optional<Found> found = Lookup(name);
    if (!found) {
        return defaultValue;
    }
    return found->escaped ? Decode(found->value) : std::string(found->value);
}

std::optional<std::string_view> WebParameters::View(std::string_view name) const
{
    const std::optional<Found> found = Lookup(name);
    if (!found || !found->escaped) {
        return found ? std::optional(found->value) : std::nullopt;
    }
    // Keyed by where the written value lies: the same value decodes once.
    for (size_t i = 0; i < m_decodedFrom.size(); ++i) {
        if (m_decodedFrom[i] == found->value.data()) {
            return m_decoded[i];
        }
    }
    m_decodedFrom.push_back(found->value.data());
    return m_decoded.emplace_back(Decode(found->value));
}

std::optional<std::string> WebParameters::Take(std::string_view name)
{
    const std::optional<Found> found = Lookup(name);
    if (!found) {
        return std::nullopt;
    }
    std::optional<std::string> taken;
    const auto whole = std::find_if(m_texts.begin(), m_texts.end(), [&found](const std::string& text) {
        return text.data() == found->value.data() && text.size() == found->value.size();
    });
    // A text no pairs are read from is the value alone.
    const bool alone = whole != m_texts.end() && !found->escaped &&
                       std::none_of(m_entries.begin(), m_entries.end(), [&found](const Entry& entry) {
                           return entry.kind == Entry::Kind::kPairs && entry.text.data() >= found->value.data() &&
                                  entry.text.data() <= found->value.data() + found->value.size();
                       });
    if (alone) {
        for (Entry& entry : m_entries) {
            if (entry.text.data() == found->value.data()) {
                entry.text = {};
            }
        }
        taken = std::move(*whole);
        std::string().swap(*whole);
    } else {
        taken = found->escaped ? Decode(found->value) : std::string(found->value);
    }
    Remove(std::string(name));
    return taken;
}

bool WebParameters::Has(const std::string& name) const
{
    return Lookup(name).has_value();
}

void WebParameters::Set(const std::string& name, std::string value)
{
    const std::string_view heldName = Hold(name);
    m_entries.push_back({Entry::Kind::kValue, heldName, Hold(std::move(value))});
}

void WebParameters::Remove(const std::string& name)
{
    m_entries.push_back({Entry::Kind::kRemoved, Hold(name), {}});
}
