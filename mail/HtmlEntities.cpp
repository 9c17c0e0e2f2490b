#include "mail/HtmlEntities.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace {

struct EntityRow {
    std::string_view name;
    char16_t code;
};

// The HTML 4.01 names, with the three older names each placed before the
// current name of its code: when both map back from one code, the later
// row wins, so the current name is the one written.
constexpr std::array<EntityRow, 255> kEntityRows{{
    // ISO 8859-1 characters
    {"nbsp", 160}, {"iexcl", 161}, {"cent", 162}, {"pound", 163}, {"curren", 164}, {"yen", 165},
    {"brkbar", 166}, {"brvbar", 166}, {"sect", 167}, {"die", 168}, {"uml", 168}, {"copy", 169},
    {"ordf", 170}, {"laquo", 171}, {"not", 172}, {"shy", 173}, {"reg", 174}, {"hibar", 175},
    {"macr", 175}, {"deg", 176}, {"plusmn", 177}, {"sup2", 178}, {"sup3", 179}, {"acute", 180},
    {"micro", 181}, {"para", 182}, {"middot", 183}, {"cedil", 184}, {"sup1", 185}, {"ordm", 186},
    {"raquo", 187}, {"frac14", 188}, {"frac12", 189}, {"frac34", 190}, {"iquest", 191},
    {"Agrave", 192}, {"Aacute", 193}, {"Acirc", 194}, {"Atilde", 195}, {"Auml", 196}, {"Aring", 197},
    {"AElig", 198}, {"Ccedil", 199}, {"Egrave", 200}, {"Eacute", 201}, {"Ecirc", 202}, {"Euml", 203},
    {"Igrave", 204}, {"Iacute", 205}, {"Icirc", 206}, {"Iuml", 207}, {"ETH", 208}, {"Ntilde", 209},
    {"Ograve", 210}, {"Oacute", 211}, {"Ocirc", 212}, {"Otilde", 213}, {"Ouml", 214}, {"times", 215},
    {"Oslash", 216}, {"Ugrave", 217}, {"Uacute", 218}, {"Ucirc", 219}, {"Uuml", 220}, {"Yacute", 221},
    {"THORN", 222}, {"szlig", 223}, {"agrave", 224}, {"aacute", 225}, {"acirc", 226}, {"atilde", 227},
    {"auml", 228}, {"aring", 229}, {"aelig", 230}, {"ccedil", 231}, {"egrave", 232}, {"eacute", 233},
    {"ecirc", 234}, {"euml", 235}, {"igrave", 236}, {"iacute", 237}, {"icirc", 238}, {"iuml", 239},
    {"eth", 240}, {"ntilde", 241}, {"ograve", 242}, {"oacute", 243}, {"ocirc", 244}, {"otilde", 245},
    {"ouml", 246}, {"divide", 247}, {"oslash", 248}, {"ugrave", 249}, {"uacute", 250}, {"ucirc", 251},
    {"uuml", 252}, {"yacute", 253}, {"thorn", 254}, {"yuml", 255},
    // Symbols, mathematical symbols and Greek letters
    {"fnof", 402},
    {"Alpha", 913}, {"Beta", 914}, {"Gamma", 915}, {"Delta", 916}, {"Epsilon", 917}, {"Zeta", 918},
    {"Eta", 919}, {"Theta", 920}, {"Iota", 921}, {"Kappa", 922}, {"Lambda", 923}, {"Mu", 924},
    {"Nu", 925}, {"Xi", 926}, {"Omicron", 927}, {"Pi", 928}, {"Rho", 929}, {"Sigma", 931},
    {"Tau", 932}, {"Upsilon", 933}, {"Phi", 934}, {"Chi", 935}, {"Psi", 936}, {"Omega", 937},
    {"alpha", 945}, {"beta", 946}, {"gamma", 947}, {"delta", 948}, {"epsilon", 949}, {"zeta", 950},
    {"eta", 951}, {"theta", 952}, {"iota", 953}, {"kappa", 954}, {"lambda", 955}, {"mu", 956},
    {"nu", 957}, {"xi", 958}, {"omicron", 959}, {"pi", 960}, {"rho", 961}, {"sigmaf", 962},
    {"sigma", 963}, {"tau", 964}, {"upsilon", 965}, {"phi", 966}, {"chi", 967}, {"psi", 968},
    {"omega", 969}, {"thetasym", 977}, {"upsih", 978}, {"piv", 982},
    {"bull", 8226}, {"hellip", 8230}, {"prime", 8242}, {"Prime", 8243}, {"oline", 8254}, {"frasl", 8260},
    {"weierp", 8472}, {"image", 8465}, {"real", 8476}, {"trade", 8482}, {"alefsym", 8501},
    {"larr", 8592}, {"uarr", 8593}, {"rarr", 8594}, {"darr", 8595}, {"harr", 8596}, {"crarr", 8629},
    {"lArr", 8656}, {"uArr", 8657}, {"rArr", 8658}, {"dArr", 8659}, {"hArr", 8660},
    {"forall", 8704}, {"part", 8706}, {"exist", 8707}, {"empty", 8709}, {"nabla", 8711}, {"isin", 8712},
    {"notin", 8713}, {"ni", 8715}, {"prod", 8719}, {"sum", 8721}, {"minus", 8722}, {"lowast", 8727},
    {"radic", 8730}, {"prop", 8733}, {"infin", 8734}, {"ang", 8736}, {"and", 8743}, {"or", 8744},
    {"cap", 8745}, {"cup", 8746}, {"int", 8747}, {"there4", 8756}, {"sim", 8764}, {"cong", 8773},
    {"asymp", 8776}, {"ne", 8800}, {"equiv", 8801}, {"le", 8804}, {"ge", 8805}, {"sub", 8834},
    {"sup", 8835}, {"nsub", 8836}, {"sube", 8838}, {"supe", 8839}, {"oplus", 8853}, {"otimes", 8855},
    {"perp", 8869}, {"sdot", 8901},
    {"lceil", 8968}, {"rceil", 8969}, {"lfloor", 8970}, {"rfloor", 8971}, {"lang", 9001}, {"rang", 9002},
    {"loz", 9674}, {"spades", 9824}, {"clubs", 9827}, {"hearts", 9829}, {"diams", 9830},
    // Markup-significant and internationalization characters
    {"quot", 34}, {"amp", 38}, {"lt", 60}, {"gt", 62},
    {"OElig", 338}, {"oelig", 339}, {"Scaron", 352}, {"scaron", 353}, {"Yuml", 376},
    {"circ", 710}, {"tilde", 732},
    {"ensp", 8194}, {"emsp", 8195}, {"thinsp", 8201}, {"zwnj", 8204}, {"zwj", 8205}, {"lrm", 8206},
    {"rlm", 8207}, {"ndash", 8211}, {"mdash", 8212}, {"lsquo", 8216}, {"rsquo", 8217}, {"sbquo", 8218},
    {"ldquo", 8220}, {"rdquo", 8221}, {"bdquo", 8222}, {"dagger", 8224}, {"Dagger", 8225},
    {"permil", 8240}, {"lsaquo", 8249}, {"rsaquo", 8250}, {"euro", 8364},
}};

constexpr bool IsPlainEntityUnit(char16_t c)
{
    return c >= 0x20 && c <= 0x7F && c != u'"' && c != u'&' && c != u'<' && c != u'>';
}

// Codes below this have their whole entity text written out ahead.
constexpr char16_t kSpelledCodes = 0x100;
// "&thetasym;" is the longest entity text; a number takes at most "&#65535;".
constexpr size_t kLongestEntityText = 10;

// An entity text written out, in a fixed-size slot so it is copied whole.
struct SpelledEntity {
    std::array<char, kLongestEntityText> text{};
    size_t length = 0;
};

// How a code below kSpelledCodes appears in entity text: itself when it is
// plain, else its entity. A slot is copied whole, whatever its length, so
// the copy needs no branch.
constexpr size_t kSlotSize = 12;
struct EntityTextSlot {
    std::array<char, kSlotSize> text{};
    uint32_t length = 0;
};

struct EntityTables {
    std::unordered_map<std::string_view, char16_t> codeByName;
    std::unordered_map<char16_t, std::string_view> nameByCode;
    std::array<SpelledEntity, kSpelledCodes> entityByCode;
    std::array<EntityTextSlot, kSpelledCodes> entityTextByCode;

    EntityTables()
    {
        codeByName.reserve(kEntityRows.size());
        nameByCode.reserve(kEntityRows.size());
        for (const auto& row : kEntityRows) {
            codeByName.emplace(row.name, row.code);
            nameByCode.insert_or_assign(row.code, row.name);
        }
        for (char16_t code = 0; code < kSpelledCodes; ++code) {
            SpelledEntity& spelled = entityByCode[code];
            spelled.length = Spell(spelled.text.data(), code);
            EntityTextSlot& slot = entityTextByCode[code];
            if (IsPlainEntityUnit(code)) {
                slot.text[0] = static_cast<char>(code);
                slot.length = 1;
            } else {
                std::memcpy(slot.text.data(), spelled.text.data(), spelled.length);
                slot.length = static_cast<uint32_t>(spelled.length);
            }
        }
    }

    // Writes the entity text of the code to target, which has room for
    // kLongestEntityText bytes (all of which may be written); returns its
    // length.
    size_t SpellEntity(char* target, char16_t code) const
    {
        if (code < kSpelledCodes) {
            const SpelledEntity& spelled = entityByCode[code];
            std::memcpy(target, spelled.text.data(), kLongestEntityText);
            return spelled.length;
        }
        return Spell(target, code);
    }

    size_t Spell(char* target, char16_t code) const
    {
        char* out = target;
        *out++ = '&';
        const auto found = nameByCode.find(code);
        if (found != nameByCode.end()) {
            std::memcpy(out, found->second.data(), found->second.size());
            out += found->second.size();
        } else {
            // Decimal digits, at most five for 16 bits.
            char digits[5];
            size_t count = 0;
            unsigned value = code;
            do {
                digits[count++] = static_cast<char>('0' + value % 10);
                value /= 10;
            } while (value != 0);
            *out++ = '#';
            while (count > 0) {
                *out++ = digits[--count];
            }
        }
        *out++ = ';';
        return static_cast<size_t>(out - target);
    }
};

const EntityTables& Tables()
{
    static const EntityTables tables;
    return tables;
}

bool IsAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool IsAsciiLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

int HexDigitValue(char16_t c)
{
    if (IsAsciiDigit(c)) return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Reads the digits from position on into a value that wraps at 16 bits;
// position ends after the last digit.
char16_t ReadNumber(std::u16string_view text, size_t& position, unsigned base)
{
    uint16_t value = 0;
    for (; position < text.size(); ++position) {
        const int digit = base == 16 ? HexDigitValue(text[position])
                                     : (IsAsciiDigit(text[position]) ? text[position] - u'0' : -1);
        if (digit < 0) {
            break;
        }
        value = static_cast<uint16_t>(value * base + static_cast<unsigned>(digit));
    }
    return value;
}

char16_t LookUpName(std::u16string_view name)
{
    if (name.empty() || name.size() > kLongestHtmlEntityName) {
        return 0;
    }
    char ascii[kLongestHtmlEntityName];
    for (size_t i = 0; i < name.size(); ++i) {
        ascii[i] = static_cast<char>(name[i]);
    }
    const auto& codes = Tables().codeByName;
    const auto found = codes.find(std::string_view(ascii, name.size()));
    return found == codes.end() ? 0 : found->second;
}

void AppendEntity(std::string& out, char16_t code)
{
    char text[kLongestEntityText];
    out.append(text, Tables().SpellEntity(text, code));
}

}  // namespace

void InitHtmlEntities()
{
    Tables();
}

char16_t HtmlEntityCode(std::string_view name)
{
    if (name.empty() || name.size() > kLongestHtmlEntityName) {
        return 0;
    }
    const auto& codes = Tables().codeByName;
    const auto found = codes.find(name);
    return found == codes.end() ? 0 : found->second;
}

char16_t DecodeHtmlEntity(std::u16string_view text, size_t& position)
{
    size_t end = position + 1;
    if (end >= text.size()) {
        return 0;
    }
    char16_t code = 0;
    if (text[end] == u'#') {
        ++end;
        if (end + 1 < text.size() && (text[end] == u'x' || text[end] == u'X') && HexDigitValue(text[end + 1]) >= 0) {
            ++end;
            code = ReadNumber(text, end, 16);
        } else if (end < text.size() && IsAsciiDigit(text[end])) {
            code = ReadNumber(text, end, 10);
        }
    } else {
        while (end < text.size() && (IsAsciiLetter(text[end]) || IsAsciiDigit(text[end]))) {
            ++end;
        }
        code = LookUpName(text.substr(position + 1, end - position - 1));
    }
    if (code == 0) {
        return 0;
    }
    if (end < text.size() && text[end] == u';') {
        ++end;
    }
    position = end;
    return code;
}

std::u16string DecodeHtmlEntities(std::u16string_view text)
{
    std::u16string decoded;
    decoded.reserve(text.size());
    size_t position = 0;
    while (position < text.size()) {
        // Copy the run up to the next '&' or NUL at once.
        size_t end = position;
        while (end < text.size() && text[end] != u'&' && text[end] != 0) {
            ++end;
        }
        decoded.append(text.substr(position, end - position));
        position = end;
        if (position == text.size()) {
            break;
        }
        if (text[position] == 0) {
            ++position;
            continue;
        }
        const char16_t code = DecodeHtmlEntity(text, position);
        if (code != 0) {
            decoded += code;
            continue;
        }
        decoded += u'&';
        ++position;
    }
    return decoded;
}

std::string ToEntityText(std::u16string_view text)
{
    const EntityTables& tables = Tables();
    // Written in chunks into a buffer that has room for a whole chunk of
    // entities (and whole slots) before each one starts, then cut to length.
    constexpr size_t kChunk = 256;
    constexpr size_t kChunkRoom = kChunk * kSlotSize;
    std::string out(text.size() + text.size() / 4 + kChunkRoom, '\0');
    size_t used = 0;
    size_t position = 0;
    while (position < text.size()) {
        if (out.size() - used < kChunkRoom) {
            out.resize(2 * out.size() + kChunkRoom);
        }
        const size_t end = std::min(text.size(), position + kChunk);
        char* target = out.data() + used;
        for (; position < end; ++position) {
            const char16_t c = text[position];
            if (c < kSpelledCodes) {
                const EntityTextSlot& slot = tables.entityTextByCode[c];
                std::memcpy(target, slot.text.data(), kSlotSize);
                target += slot.length;
            } else {
                target += tables.SpellEntity(target, c);
            }
        }
        used = static_cast<size_t>(target - out.data());
    }
    out.resize(used);
    return out;
}

std::string ToShownEntityText(std::u16string_view text)
{
    const auto isHigh = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
    const auto isLow = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
    if (std::none_of(text.begin(), text.end(), isLow)) {
        return ToEntityText(text);
    }
    std::string out;
    size_t runStart = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (!isHigh(text[i]) || !isLow(text[i + 1])) {
            continue;
        }
        out += ToEntityText(text.substr(runStart, i - runStart));
        const char32_t value = 0x10000 + ((static_cast<char32_t>(text[i]) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        out += "&#" + std::to_string(value) + ";";
        runStart = i + 2;
        ++i;
    }
    out += ToEntityText(text.substr(runStart));
    return out;
}

std::string HtmlEntityFor(char16_t code)
{
    std::string out;
    AppendEntity(out, code);
    return out;
}
