/*
 * Checks the written form first and the size second, so the summing loop meets nothing but digits.
 */
#include "framework/WholeNumber.h"

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

bool WholeNumber::IsPlain(std::string_view text)
{
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
        if (text == "0") {
            return false;
        }
    }
    // Refuses "", a lone "-", "007" and "-01".
    if (text.empty() || (text.front() == '0' && text.size() > 1)) {
        return false;
    }
    for (char c : text) {
        if (!IsDigit(c)) {
            return false;
        }
    }
    return true;
}

std::optional<int> WholeNumber::Read(std::string_view text, int minimum, int maximum)
{
    if (!IsPlain(text)) {
        return std::nullopt;
    }
    const bool negative = text.front() == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    // Summed away from zero in a wider type, stopped once beyond an int.
    constexpr long long kBeyond = static_cast<long long>(INT_MAX) + 2;
    // The sum may reach 2147483648, the magnitude of INT_MIN; without a minus sign that value then
    // fails the range check. Stopping there also keeps long digit strings from overflowing the
    // wider type.
    long long magnitude = 0;
    for (char c : text) {
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude >= kBeyond) {
            return std::nullopt;
        }
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value < minimum || value > maximum) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}
