#pragma once
// The rules for the name of an account (the administrator, a mail user),
// so that no two accounts can look alike: a name is stored without white
// space at its ends; it may not hold control characters, invisible
// (format) characters or bytes that are not UTF-8; and two names are the
// same when they are equal without regard to the case of A to Z once
// trimmed. Pure functions; safe from any thread.

#include <string>
#include <string_view>

class AccountName {
public:
    // The name without white space (ASCII or Unicode) at either end.
    [[nodiscard]] static std::string Trimmed(std::string_view name);
    // Well-formed UTF-8 without control, format or other invisible
    // characters; white space other than the blank counts as invisible.
    [[nodiscard]] static bool IsPrintable(std::string_view name);
    // Equal once trimmed, without regard to the case of A to Z.
    [[nodiscard]] static bool Same(std::string_view a, std::string_view b);
};
