#pragma once
// Byte-string helpers used throughout the system: number conversion, case
// folding, hex, splitting, template tags and the UTF-8 cleaner. None of them
// knows about character sets except CleanUtf8. All are pure functions.

#include <string>
#include <string_view>
#include <vector>

// Strict: an optional sign and decimal digits only. Lenient (version texts):
// dots are skipped and the first other character ends the number. Digits
// wrap around in 32 bits without a check. Throws std::invalid_argument with
// "zero-length string", "sign-only string" or "non-digit character".
int StringToInt(std::string_view text, bool lenient = false);
unsigned StringToUnsigned(std::string_view text, bool lenient = false);
// The strict value, or the default for an empty or malformed text.
int StringToIntDefault(std::string_view text, int defaultValue);
std::string IntToString(int value);

// A to Z become a to z; every other byte is unchanged.
std::string ToLower(std::string_view text);
int CompareNoCase(std::string_view a, std::string_view b);

std::string BytesToHex(const void* bytes, size_t length);
// Empty for an odd length or a pair that is not hex.
std::string HexToBytes(std::string_view text);
// The count of bytes written, or -1 (odd length, small buffer, bad digit).
int HexToBuffer(std::string_view text, unsigned char* buffer, size_t bufferSize);

std::string StripCRLF(std::string_view text);
// The one rule for a text that must stay on one line (a line written to an
// MTA or composed, a line read from a client, a header value): each CR and
// LF from position from on becomes a blank.
void BlankLineBreaks(std::string& text, size_t from = 0);
// The text under that rule.
[[nodiscard]] std::string WithoutLineBreaks(std::string text);
// The text with every byte outside printable ASCII written as \xHH: a
// peer's bytes made safe for one log line.
[[nodiscard]] std::string PrintableAscii(std::string_view text);
// Ensures the path ends in the path separator; an empty path becomes "/".
std::string AddTrailingBackslash(std::string_view path);

// Cuts the source at the first separator found from its second character
// on; a separator in the first position belongs to the token.
std::string NextToken(char separator, std::string& source);
// Lines between LF characters, a CR before the LF removed with it.
std::vector<std::string> SplitLines(std::string_view text);
// The line of text that starts at position, as SplitLines cuts it (without
// its LF and a CR before it), and position moved past it. False at the end.
bool NextLine(std::string_view text, size_t& position, std::string_view& line);
// Pieces between separators that are longer than minimumLength.
std::vector<std::string> SplitMinLength(std::string_view text, char separator, size_t minimumLength);
std::vector<std::string> SplitWords(std::string_view text);
// Arguments at blanks and tabs; a double-quoted part joins its neighbours.
std::vector<std::string> SplitCommandLine(std::string_view text);

// Only well-formed UTF-8 characters (as IsUtf8 reads them) that are no
// control, and tab, CR and LF, pass.
std::string CleanUtf8(std::string_view bytes);
// The bytes are well-formed UTF-8: no overlong form of any length, no
// surrogate, nothing past U+10FFFF, no sequence cut short.
[[nodiscard]] bool IsUtf8(std::string_view bytes);

// The first "[$name]" replaced by the value.
std::string ReplaceTag(std::string_view text, std::string_view name, std::string_view value);
// Every occurrence replaced, left to right; inserted text is not searched
// again, so the replacement may contain the pattern. An empty pattern
// changes nothing.
std::string ReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);
// Each occurrence replaced by the counter's decimal value, which rises by
// one after every replacement.
std::string ReplaceWithCounter(std::string_view text, std::string_view pattern, int& counter);
