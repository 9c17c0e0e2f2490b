#pragma once
// The texts of one mail that the custom filters search, each fetched from
// the mail on first use and then kept in the one form the rules are
// compared in (FilterText::Normalise), with its byte summary (ByteMask.h):
// a mail is tested against every rule, and some texts are costly (the
// subject needs the mail's signature, the raw text is the whole mail).
// The fetch is given by the caller, so the matching needs no mail object.
//
// Thread safety: none; an object serves one mail on one thread.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

class FilterFields {
public:
    enum class Text {
        kRaw,         // header text followed by body text
        kMailFrom,    // the envelope sender, lower case, no angle brackets
        kHeaderFrom,  // the header From address, in the same form
        kTo,          // the recipients, lower case, in angle brackets, one blank between
        kSubject,     // the decoded subject, its characters
        kHeaders,     // each header line followed by CR LF
        kBody,        // each body line followed by CR LF
        // As a reader shows them: kHeaders with its encoded words decoded,
        // and the readable text parts of the body decoded.
        kShownHeaders,
        kShownBody,
        // kShownHeaders, an empty line and kShownBody: the whole mail as a
        // reader shows it, made of those two (never fetched itself).
        kShownRaw,
    };
    static constexpr size_t kTextCount = 10;

    using Fetch = std::function<std::string(Text)>;

    explicit FilterFields(Fetch fetch) : m_fetch(std::move(fetch)) {}

    // The text in the one form, fetched on first use; what the fetch
    // throws passes.
    [[nodiscard]] const std::string& Get(Text text);
    // Whether the text equals another, so a test of it would repeat one of
    // the other's; computed once.
    [[nodiscard]] bool Repeats(Text text, Text other);
    // ByteMaskOf(Get(text)), computed once.
    [[nodiscard]] uint64_t Bytes(Text text);
    // Whether Get(text) holds ASCII alone, computed once.
    [[nodiscard]] bool IsAscii(Text text);

private:
    struct Slot {
        std::optional<std::string> text;
        std::optional<uint64_t> bytes;
        std::optional<bool> ascii;
        std::optional<bool> repeats;
    };

    Fetch m_fetch;
    std::array<Slot, kTextCount> m_slots;
};
