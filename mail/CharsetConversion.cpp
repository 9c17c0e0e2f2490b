#include "mail/CharsetConversion.h"

#include "framework/StringUtils.h"
#include "framework/Trim.h"
#include "framework/Utf8.h"
#include "mail/AsciiCase.h"
#include "mail/charsets/CharsetTables.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <unordered_map>

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Names of the form "unicode-1-1-utf-8" are looked up without their first
// twelve characters.
constexpr std::string_view kUnicodePrefix = "unicode-";
constexpr size_t kUnicodePrefixCut = 12;

enum class DecoderKind { Utf7, Utf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE, SingleByte, Gbk, Hz, Big5, Korean, Iso2022 };

struct CharsetEntry {
    DecoderKind kind;
    const char16_t* table = nullptr;
    Iso2022Preset preset = Iso2022Preset::EucKr;
};

using CharsetMap = std::unordered_map<std::string, CharsetEntry>;

struct AliasRow {
    CharsetEntry entry;
    std::initializer_list<const char*> names;
};

constexpr CharsetEntry Decoder(DecoderKind kind)
{
    return CharsetEntry{kind};
}

constexpr CharsetEntry Table(CharsetTables::SingleByteTable table)
{
    return CharsetEntry{DecoderKind::SingleByte, CharsetTables::kSingleByte[table]};
}

constexpr CharsetEntry Iso2022(Iso2022Preset preset)
{
    return CharsetEntry{DecoderKind::Iso2022, nullptr, preset};
}

void AddAliases(CharsetMap& map)
{
    using namespace CharsetTables;
    // Filled row by row: a name that stands in two rows keeps the later one
    // ("l5" and "csisolatin5" end up on ISO-8859-9).
    const AliasRow rows[] = {
        {Decoder(DecoderKind::Utf7), {"csunicode11utf7", "unicode-2-0-utf-7", "unicode-1-1-utf-7", "utf-7"}},
        {Decoder(DecoderKind::Utf8),
         {"x-unicode-2-0-utf-8", "unicode-2-0-utf-8", "unicode-1-1-utf-8", "utf-8", "utf8"}},
        {Decoder(DecoderKind::Utf16LE), {"utf-16le"}},
        {Decoder(DecoderKind::Utf16BE), {"unicodefffe", "utf-16be", "utf-16"}},
        {Decoder(DecoderKind::Utf32LE), {"utf-32le"}},
        {Decoder(DecoderKind::Utf32BE), {"utf-32be", "utf-32"}},
        {Table(kUsAscii),
         {"us-ascii", "ascii", "iso646-us", "iso_646.irv:1991", "iso-ir-6", "ansi_x3.4-1968", "ansi_x3.4-1986",
          "cp367", "ibm367", "us", "csascii"}},
        {Table(kIso8859_1), {"iso-8859-1"}},
        {Table(kIso8859_2),
         {"iso-8859-2", "iso_8859-2", "iso_8859-2:1987", "iso-ir-101", "latin2", "l2", "csisolatin2", "iso8859-2"}},
        {Table(kIso8859_3),
         {"iso-8859-3", "iso_8859-3", "iso_8859-3:1998", "iso-ir-109", "latin3", "l3", "csisolatin3"}},
        {Table(kIso8859_4),
         {"iso-8859-4", "iso_8859-4", "iso_8859-4:1988", "iso-ir-110", "latin4", "l4", "csisolatin4"}},
        {Table(kIso8859_5),
         {"iso-8859-5", "iso_8859-5", "iso_8859-5:1988", "iso-ir-144", "cyrillic", "csisolatin5", "csisolatincyrillic",
          "l5"}},
        {Table(kIso8859_6),
         {"iso-8859-6", "iso_8859-6", "iso_8859-6:1987", "iso-ir-127", "ecma-114", "asmo-708", "arabic",
          "csisolatinarabic"}},
        {Table(kIso8859_7),
         {"iso-8859-7", "iso_8859-7", "iso_8859-7:1987", "iso-ir-126", "ecma-118", "elot_928", "greek8", "greek",
          "csisolatingreek"}},
        {Table(kIso8859_8),
         {"iso-8859-8", "iso_8859-8", "iso_8859-8:1988", "iso-ir-138", "hebrew", "csisolatinhebrew", "visual"}},
        {Table(kIso8859_9),
         {"iso-8859-9", "iso_8859-9", "iso_8859-9:1989", "iso-ir-148", "latin5", "l5", "csisolatin5"}},
        {Table(kIso8859_10),
         {"iso-8859-10", "iso_8859-10", "iso_8859-10:1992", "iso-ir-157", "latin6", "l6", "csisolatin6"}},
        {Table(kWindows874), {"iso-8859-11", "windows-874", "dos-874", "tis-620"}},
        {Table(kIso8859_13), {"iso-8859-13", "iso_8859-13", "iso_ir_179", "latin7", "l7"}},
        {Table(kIso8859_14), {"iso-8859-14", "iso_8859-14", "iso_8859-14:1998", "iso-ir-199", "latin8", "l8"}},
        {Table(kIso8859_15), {"iso-8859-15", "iso_8859-15", "iso_8859-15:1998", "iso-ir-203", "latin9", "l9"}},
        {Table(kIso8859_16), {"iso-8859-16", "iso_8859-16", "iso_8859-16:2000", "iso-ir-226"}},
        {Table(kWindows1250), {"windows-1250", "x-cp-1250"}},
        {Table(kWindows1251), {"windows-1251", "x-cp-1251"}},
        {Table(kWindows1252), {"windows-1252"}},
        // windows-1253 to windows-1258 read with the windows-1252 table, as
        // other installations do.
        {Table(kWindows1252), {"windows-1253"}},
        {Table(kWindows1252), {"windows-1254", "x-ansi"}},
        {Table(kWindows1252), {"windows-1255"}},
        {Table(kWindows1252), {"windows-1256", "cp1256"}},
        {Table(kWindows1252), {"windows-1257"}},
        {Table(kWindows1252), {"windows-1258"}},
        {Table(kCp850), {"cp850", "ibm850"}},
        {Table(kCp852), {"cp852", "ibm852"}},
        {Table(kCp857), {"cp857", "ibm857"}},
        {Table(kCp860), {"cp860", "ibm860"}},
        {Table(kCp861), {"cp861", "ibm861"}},
        {Table(kCp862), {"cp862", "ibm862", "dos862"}},
        {Table(kCp863), {"cp863", "ibm863"}},
        {Table(kCp864), {"cp864", "ibm864"}},
        {Table(kCp865), {"cp865", "ibm865"}},
        {Table(kCp866), {"cp866", "ibm866"}},
        {Table(kCp869), {"cp869", "ibm869"}},
        {Table(kCp437), {"cp437", "ibm437", "437", "cspc8codepage437"}},
        {Table(kCp424), {"cp424", "ibm424", "ebcdic-cp-he", "csibm424"}},
        {Table(kCp737), {"ibm737"}},
        {Table(kCp775), {"ibm775"}},
        {Table(kMacRoman), {"macintosh"}},
        {Table(kMacArabic), {"x-mac-arabic"}},
        {Table(kMacCentralEurope), {"x-mac-ce"}},
        {Table(kMacCyrillic), {"x-mac-cyrillic"}},
        {Table(kMacGreek), {"x-mac-greek"}},
        {Table(kMacHebrew), {"x-mac-hebrew"}},
        {Table(kMacIcelandic), {"x-mac-icelandic"}},
        {Table(kMacTurkish), {"x-mac-turkish"}},
        {Table(kKoi8R), {"koi8-r", "cskoi8r", "koi", "koi8", "koi8r"}},
        {Table(kKoi8U), {"koi8-u", "koi8-ru"}},
        {Decoder(DecoderKind::Gbk),
         {"gbk", "x-euc-cn", "euc-cn", "cn-gb", "csiso58gb231280", "chinese", "iso-ir-58", "gb2312-80", "gb231280",
          "gb_2312-80", "csgb231280", "csgb2312", "gb2312"}},
        {Decoder(DecoderKind::Hz), {"hz-gb-2312"}},
        {Decoder(DecoderKind::Big5), {"big5-hkscs", "x-x-big5", "cn-big5", "csbig5", "big5"}},
        {Decoder(DecoderKind::Korean),
         {"_autodetect_kr", "korean", "csksc56011987", "iso-ir-149", "ksc5601", "ksc_5601", "ks_c_5601-1989",
          "ks_c_5601-1987", "ks_c_5601"}},
        {Iso2022(Iso2022Preset::EucKr), {"cseuckr", "euc-kr", "csiso2022kr", "iso-2022-kr"}},
        {Iso2022(Iso2022Preset::Iso2022Jp), {"csiso2022jp", "iso-2022-jp"}},
        {Iso2022(Iso2022Preset::EucJp),
         {"cseucpkdfmtjapanese", "extended_unix_code_packed_format_for_japanese", "x-euc-jp", "x-euc", "euc-jp"}},
        {Iso2022(Iso2022Preset::ShiftJis),
         {"x-sjis", "x-ms-cp932", "cswindows31j", "ms-kanji", "csshiftjis", "sjis", "shift-jis", "shift_jis"}},
    };
    for (const AliasRow& row : rows) {
        for (const char* name : row.names) {
            map.insert_or_assign(name, row.entry);
        }
    }
}

const CharsetMap& Charsets()
{
    static const CharsetMap map = [] {
        CharsetMap built;
        AddAliases(built);
        return built;
    }();
    return map;
}

// Built before main, so no mail thread pays for the first look-up.
[[maybe_unused]] const bool g_aliasesBuilt = (InitCharsetAliases(), true);

std::u16string Decode(const CharsetEntry& entry, std::string_view bytes)
{
    switch (entry.kind) {
    case DecoderKind::Utf7:
        return DecodeUtf7(bytes);
    case DecoderKind::Utf8:
        return DecodeUtf8(bytes);
    case DecoderKind::Utf16LE:
        return DecodeUtf16LE(bytes);
    case DecoderKind::Utf16BE:
        return DecodeUtf16BE(bytes);
    case DecoderKind::Utf32LE:
        return DecodeUtf32LE(bytes);
    case DecoderKind::Utf32BE:
        return DecodeUtf32BE(bytes);
    case DecoderKind::SingleByte:
        return DecodeSingleByte(bytes, entry.table);
    case DecoderKind::Gbk:
        return DecodeGbk(bytes);
    case DecoderKind::Hz:
        return DecodeHz(bytes);
    case DecoderKind::Big5:
        return DecodeBig5(bytes);
    case DecoderKind::Korean:
        return DecodeKorean(bytes);
    case DecoderKind::Iso2022:
        return DecodeIso2022(bytes, entry.preset);
    }
    return DecodeLatin1(bytes);
}

std::u16string DecodeByMark(ByteOrderMark mark, std::string_view bytes)
{
    switch (mark) {
    case ByteOrderMark::Utf7:
        return DecodeUtf7(bytes);
    case ByteOrderMark::Utf8:
        return DecodeUtf8(bytes);
    case ByteOrderMark::Utf16LE:
        return DecodeUtf16LE(bytes);
    case ByteOrderMark::Utf16BE:
        return DecodeUtf16BE(bytes);
    case ByteOrderMark::Utf32LE:
        return DecodeUtf32LE(bytes);
    case ByteOrderMark::Utf32BE:
        return DecodeUtf32BE(bytes);
    case ByteOrderMark::None:
        break;
    }
    return DecodeLatin1(bytes);
}

unsigned char Byte(std::string_view bytes, size_t index)
{
    return static_cast<unsigned char>(bytes[index]);
}

bool StartsWith(std::string_view bytes, std::initializer_list<unsigned char> mark)
{
    if (bytes.size() < mark.size()) {
        return false;
    }
    size_t i = 0;
    for (unsigned char expected : mark) {
        if (Byte(bytes, i++) != expected) {
            return false;
        }
    }
    return true;
}

// The bytes without the byte-order mark of the given kind, when they start
// with exactly that mark.
std::string_view SkipOwnMark(std::string_view bytes, ByteOrderMark own, size_t markLength)
{
    return DetectBom(bytes) == own ? bytes.substr(markLength) : bytes;
}

constexpr signed char kNotBase64 = -1;

constexpr std::array<signed char, 256> MakeBase64Values()
{
    std::array<signed char, 256> values{};
    for (auto& value : values) {
        value = kNotBase64;
    }
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    }
    return values;
}

constexpr std::array<signed char, 256> kBase64Values = MakeBase64Values();

}  // namespace

void InitCharsetAliases()
{
    (void)Charsets();
}

namespace {

// The entry of a charset name; none for a name that is unknown (it decodes
// as ISO-8859-1).
const CharsetEntry* FindCharset(std::string_view charset)
{
    std::string name = ToLower(Trim(charset, " \n\r\t").ToString());
    if (name.compare(0, kUnicodePrefix.size(), kUnicodePrefix) == 0) {
        // A shorter name has nothing left to look up: it decodes as an
        // unknown charset.
        if (name.size() < kUnicodePrefixCut) {
            return nullptr;
        }
        name.erase(0, kUnicodePrefixCut);
    }
    const CharsetMap& map = Charsets();
    const auto found = map.find(name);
    return found == map.end() ? nullptr : &found->second;
}

}  // namespace

std::u16string ConvertToUnicode(std::string_view charset, std::string_view bytes, bool detectBom)
{
    if (detectBom) {
        const ByteOrderMark mark = DetectBom(bytes);
        if (mark != ByteOrderMark::None) {
            return DecodeByMark(mark, bytes);
        }
    }
    const CharsetEntry* entry = FindCharset(charset);
    return entry ? Decode(*entry, bytes) : DecodeLatin1(bytes);
}

bool IsKnownCharset(std::string_view charset)
{
    return FindCharset(charset) != nullptr;
}

bool IsSameCharset(std::string_view a, std::string_view b)
{
    const CharsetEntry* first = FindCharset(a);
    const CharsetEntry* second = FindCharset(b);
    if (first == nullptr || second == nullptr) {
        return first == second && EqualsNoCase(Trim(a, " \n\r\t").ToString(), Trim(b, " \n\r\t").ToString());
    }
    return first->kind == second->kind && first->table == second->table && first->preset == second->preset;
}

bool IsUtf8Charset(std::string_view charset)
{
    const CharsetEntry* entry = FindCharset(charset);
    return entry != nullptr && entry->kind == DecoderKind::Utf8;
}

bool IsWideCharset(std::string_view charset)
{
    const CharsetEntry* entry = FindCharset(charset);
    if (entry == nullptr) {
        return false;
    }
    switch (entry->kind) {
    case DecoderKind::Utf16LE:
    case DecoderKind::Utf16BE:
    case DecoderKind::Utf32LE:
    case DecoderKind::Utf32BE: return true;
    default: return false;
    }
}

std::u16string ConvertToUnicodeAsShown(std::string_view charset, std::string_view bytes)
{
    const CharsetEntry* entry = FindCharset(charset);
    if (entry && entry->kind == DecoderKind::Utf8) {
        return DecodeUtf8Characters(bytes);
    }
    return entry ? Decode(*entry, bytes) : DecodeLatin1(bytes);
}

std::u16string DecodeUtf8Characters(std::string_view bytes)
{
    std::u16string text;
    text.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const std::optional<Utf8::Character> character = Utf8::Read(bytes, i);
        if (!character) {
            text += kReplacement;
            ++i;
            continue;
        }
        Utf8::AppendUtf16(text, character->code);
        i += character->length;
    }
    return text;
}

ByteOrderMark DetectBom(std::string_view bytes)
{
    if (StartsWith(bytes, {0x2B, 0x2F, 0x76, 0x38})) {
        return ByteOrderMark::Utf7;
    }
    if (StartsWith(bytes, {0x00, 0x00, 0xFE, 0xFF})) {
        return ByteOrderMark::Utf32BE;
    }
    if (StartsWith(bytes, {0xFF, 0xFE, 0x00, 0x00})) {
        return ByteOrderMark::Utf32LE;
    }
    if (StartsWith(bytes, {0xEF, 0xBB, 0xBF})) {
        return ByteOrderMark::Utf8;
    }
    if (StartsWith(bytes, {0xFF, 0xFE})) {
        return ByteOrderMark::Utf16LE;
    }
    if (StartsWith(bytes, {0xFE, 0xFF})) {
        return ByteOrderMark::Utf16BE;
    }
    return ByteOrderMark::None;
}

std::u16string DecodeLatin1(std::string_view bytes)
{
    std::u16string text(bytes.size(), u'\0');
    char16_t* out = text.data();
    for (const char byte : bytes) {
        *out++ = static_cast<unsigned char>(byte);
    }
    return text;
}

std::u16string DecodeUtf7(std::string_view input)
{
    const std::string_view bytes = SkipOwnMark(input, ByteOrderMark::Utf7, 4);
    const size_t size = bytes.size();
    std::u16string text;
    text.reserve(size);
    size_t i = 0;
    while (i < size) {
        const unsigned char byte = Byte(bytes, i++);
        if (byte != '+') {
            text.push_back(byte);
            continue;
        }
        if (i == size) {
            break;
        }
        if (bytes[i] == '-') {
            text.push_back(u'+');
            ++i;
            continue;
        }
        // A base64 run; a '+' followed by anything else is an empty run.
        unsigned bits = 0;
        int bitCount = 0;
        while (i < size && kBase64Values[Byte(bytes, i)] != kNotBase64) {
            bits = (bits << 6) | static_cast<unsigned>(kBase64Values[Byte(bytes, i)]);
            bitCount += 6;
            ++i;
            if (bitCount >= 16) {
                bitCount -= 16;
                text.push_back(static_cast<char16_t>(bits >> bitCount));
                bits &= (1u << bitCount) - 1;
            }
        }
        if (i == size) {
            break;
        }
        if (bytes[i] == '-') {
            ++i;
        }
    }
    return text;
}

namespace {

constexpr size_t kAsciiBlock = 8;

bool IsAsciiBlock(const char* bytes)
{
    uint64_t block = 0;
    std::memcpy(&block, bytes, kAsciiBlock);
    return (block & 0x8080808080808080ull) == 0;
}

}  // namespace

std::u16string DecodeUtf8(std::string_view input)
{
    const std::string_view bytes = SkipOwnMark(input, ByteOrderMark::Utf8, 3);
    const size_t size = bytes.size();
    // Never more units than bytes: written in place, cut to length at the end.
    std::u16string text(size, u'\0');
    char16_t* out = text.data();
    size_t i = 0;
    while (i < size) {
        // Eight ASCII bytes at a time, the common case in mail text.
        while (i + kAsciiBlock <= size && IsAsciiBlock(bytes.data() + i)) {
            for (size_t k = 0; k < kAsciiBlock; ++k) {
                out[k] = Byte(bytes, i + k);
            }
            out += kAsciiBlock;
            i += kAsciiBlock;
        }
        if (i == size) {
            break;
        }
        const unsigned char lead = Byte(bytes, i++);
        if (lead < 0x80) {
            *out++ = lead;
            continue;
        }
        if (lead < 0xC0 || lead >= 0xFE) {
            *out++ = kReplacement;
            continue;
        }
        int length = 0;  // leading 1 bits: 2 to 6 here
        while (lead & (0x80 >> length)) {
            ++length;
        }
        unsigned value = lead & ((1u << (7 - length)) - 1);
        bool broken = false;
        for (int k = 1; k < length; ++k) {
            if (i == size) {
                broken = true;
                break;
            }
            const unsigned char next = Byte(bytes, i);
            if (next >= 0x80 && next <= 0xBF) {
                value = ((value << 6) | (next & 0x3F)) & 0xFFFF;
                ++i;
                continue;
            }
            if (next >= 0xFE) {
                ++i;  // consumed with the broken character
            }
            broken = true;
            break;
        }
        // Two- and three-byte forms pass unchecked (overlong and surrogate
        // values included); longer forms never give a character.
        *out++ = broken || length >= 4 ? kReplacement : static_cast<char16_t>(value);
    }
    text.resize(static_cast<size_t>(out - text.data()));
    return text;
}

namespace {

std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian)
{
    std::u16string text;
    text.reserve(bytes.size() / 2 + 1);
    const size_t pairs = bytes.size() / 2;
    for (size_t p = 0; p < pairs; ++p) {
        const unsigned first = Byte(bytes, 2 * p);
        const unsigned second = Byte(bytes, 2 * p + 1);
        text.push_back(static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first));
    }
    if (bytes.size() % 2 != 0) {
        text.push_back(kReplacement);
    }
    return text;
}

std::u16string DecodeUtf32(std::string_view bytes, bool bigEndian)
{
    std::u16string text;
    text.reserve(bytes.size() / 4 + 1);
    const size_t groups = bytes.size() / 4;
    for (size_t g = 0; g < groups; ++g) {
        uint32_t value = 0;
        for (size_t k = 0; k < 4; ++k) {
            const uint32_t byte = Byte(bytes, 4 * g + (bigEndian ? k : 3 - k));
            value = (value << 8) | byte;
        }
        text.push_back(value <= 0xFFFF ? static_cast<char16_t>(value) : kReplacement);
    }
    if (bytes.size() % 4 != 0) {
        text.push_back(kReplacement);
    }
    return text;
}

}  // namespace

std::u16string DecodeUtf16BE(std::string_view bytes)
{
    return DecodeUtf16(SkipOwnMark(bytes, ByteOrderMark::Utf16BE, 2), true);
}

std::u16string DecodeUtf16LE(std::string_view bytes)
{
    return DecodeUtf16(SkipOwnMark(bytes, ByteOrderMark::Utf16LE, 2), false);
}

std::u16string DecodeUtf32BE(std::string_view bytes)
{
    return DecodeUtf32(SkipOwnMark(bytes, ByteOrderMark::Utf32BE, 4), true);
}

std::u16string DecodeUtf32LE(std::string_view bytes)
{
    return DecodeUtf32(SkipOwnMark(bytes, ByteOrderMark::Utf32LE, 4), false);
}

std::u16string DecodeSingleByte(std::string_view bytes, const char16_t* table)
{
    std::u16string text(bytes.size(), u'\0');
    char16_t* out = text.data();
    for (const char byte : bytes) {
        *out++ = table[static_cast<unsigned char>(byte)];
    }
    return text;
}
