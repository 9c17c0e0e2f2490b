#pragma once
// Decoding of mail text in a declared charset into UTF-16. The Unicode forms,
// the single-byte code pages and the Chinese, Japanese and Korean encodings
// are decoded by our own code and constant tables, so every installation
// produces the same code units for the same bytes (mail fingerprints depend
// on it). No input makes a conversion fail: undecodable bytes become a
// replacement unit, and an unknown charset name decodes as ISO-8859-1.
// Every function is pure and may run on any thread at the same time; the
// name and designation maps are built once, before they are first read, and
// never change.

#include <string>
#include <string_view>

enum class ByteOrderMark {
    None = 0,
    Utf7 = 1,
    Utf8 = 2,
    Utf16LE = 3,
    Utf16BE = 4,
    Utf32LE = 5,
    Utf32BE = 6,
};

// The four encodings that share the ISO 2022 engine.
enum class Iso2022Preset {
    ShiftJis = 1,
    EucJp = 2,
    Iso2022Jp = 3,
    EucKr = 4,  // also ISO-2022-KR, read without its escapes
};

// The bytes in the named charset. With detectBom set, a byte-order mark at
// the start chooses the Unicode decoder and the name is not looked at.
std::u16string ConvertToUnicode(std::string_view charset, std::string_view bytes, bool detectBom);

// The name is one of a charset this conversion decodes (letter case and
// surrounding blanks aside); any other decodes as ISO-8859-1.
[[nodiscard]] bool IsKnownCharset(std::string_view charset);

// Two names name one charset: names of one decoder ("utf-8" and "utf8",
// "latin1" and "iso-8859-1"), or one unknown name, letter case and
// surrounding blanks aside.
[[nodiscard]] bool IsSameCharset(std::string_view a, std::string_view b);
// The name is one of UTF-8's.
[[nodiscard]] bool IsUtf8Charset(std::string_view charset);
// The name is one of a charset whose code units are wider than a byte
// (UTF-16, UTF-32), so that its text holds NUL bytes for ASCII.
[[nodiscard]] bool IsWideCharset(std::string_view charset);

// The bytes as a mail reader shows them: as ConvertToUnicode (no mark
// detected), but UTF-8 by DecodeUtf8Characters. Pages, rows and filters
// read this form; the fingerprint keeps ConvertToUnicode's.
std::u16string ConvertToUnicodeAsShown(std::string_view charset, std::string_view bytes);
// UTF-8 as readers decode it: every well-formed character kept, those
// beyond U+FFFF as surrogate pairs; each byte that starts no well-formed
// character gives U+FFFD.
std::u16string DecodeUtf8Characters(std::string_view bytes);

ByteOrderMark DetectBom(std::string_view bytes);

std::u16string DecodeLatin1(std::string_view bytes);
std::u16string DecodeUtf7(std::string_view bytes);
std::u16string DecodeUtf8(std::string_view bytes);
std::u16string DecodeUtf16BE(std::string_view bytes);
std::u16string DecodeUtf16LE(std::string_view bytes);
std::u16string DecodeUtf32BE(std::string_view bytes);
std::u16string DecodeUtf32LE(std::string_view bytes);
// table: 256 code units, one per byte value.
std::u16string DecodeSingleByte(std::string_view bytes, const char16_t* table);
std::u16string DecodeGbk(std::string_view bytes);
std::u16string DecodeHz(std::string_view bytes);
std::u16string DecodeBig5(std::string_view bytes);
std::u16string DecodeKorean(std::string_view bytes);
std::u16string DecodeIso2022(std::string_view bytes, Iso2022Preset preset);

// Build the charset-name map and the ISO 2022 designation map. Both run
// during static initialisation; calling them again does nothing.
void InitCharsetAliases();
void InitIso2022Sets();
