#pragma once
// One SPF record read by the record grammar of RFC 7208: "v=spf1" followed
// by a blank or the end, then terms separated by blanks, each a directive
// (an optional qualifier and one of the mechanisms all, include, a, mx, ptr,
// ip4, ip6 and exists, with the arguments its form allows) or a modifier
// ("name=value"). Names are read without regard to case. Anything else
// makes the whole record invalid: an unknown mechanism, a known one in a
// wrong form, redirect or exp given twice, or a byte outside the grammar
// (only printable ASCII and the blank belong to it). The sender writes the
// record, so the reason names what was found with every byte outside
// printable ASCII written as \xHH.
// A plain value: parsed once in the constructor, then only read.

#include <string>
#include <string_view>
#include <vector>

class SPFRecord {
public:
    enum class Kind { kAll, kInclude, kA, kMX, kPtr, kIP4, kIP6, kExists, kRedirect, kExplanation, kUnknownModifier };

    struct Term {
        Kind kind = Kind::kUnknownModifier;
        char qualifier = '\0';  // '+', '-', '?', '~', or '\0' for none
        std::string text;       // as written
        std::string body;       // as written, without the qualifier
    };

    explicit SPFRecord(std::string_view text);

    [[nodiscard]] bool IsValid() const { return m_error.empty(); }
    // Why the record is not valid; "" when it is.
    [[nodiscard]] const std::string& GetError() const { return m_error; }
    // The terms in record order; none when the record is not valid.
    [[nodiscard]] const std::vector<Term>& GetTerms() const { return m_terms; }

private:
    // The term's kind and form; sets m_error when it has none.
    bool ParseTerm(std::string_view text);
    bool ParseModifier(std::string_view text, std::string_view name);
    bool ParseDirective(std::string_view text);
    bool Fail(const std::string& what, std::string_view term);

    std::vector<Term> m_terms;
    std::string m_error;
};
