#pragma once
// The rules for the name of an account (the administrator, a mail user),
// so that no two accounts can look alike: a name is stored without white
// space (or what shows as one) at its ends; it may not hold control
// characters, invisible (format) characters or bytes that are not UTF-8,
// nor more than kMaxLength characters; and two names look alike when
// their NameKeys are equal once trimmed. Logging in still takes the name
// as stored (Same). Pure functions; safe from any thread.

#include <string>
#include <string_view>

class AccountName {
public:
    static constexpr size_t kMaxLength = 64;

    // Nothing a reader sees as a name: empty once trimmed, or without a
    // letter or a digit (a lone combining mark, dots, dashes).
    [[nodiscard]] static bool IsBlank(std::string_view name);
    // A password of blanks alone is no password, as an empty one is not.
    [[nodiscard]] static bool IsBlankPassword(std::string_view password);
    // The name without white space (ASCII or Unicode) at either end.
    [[nodiscard]] static std::string Trimmed(std::string_view name);
    // Well-formed UTF-8 without control, format or other invisible
    // characters; white space other than the blank counts as invisible.
    [[nodiscard]] static bool IsPrintable(std::string_view name);
    // Characters (a stray byte counts as one).
    [[nodiscard]] static size_t Length(std::string_view name);
    [[nodiscard]] static bool IsShortEnough(std::string_view name) { return Length(name) <= kMaxLength; }
    // One could be taken for the other (NameKey), once trimmed.
    [[nodiscard]] static bool LookAlike(std::string_view a, std::string_view b);
    // Equal once trimmed, without regard to the case of A to Z.
    [[nodiscard]] static bool Same(std::string_view a, std::string_view b);
};
