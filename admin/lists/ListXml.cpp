#include "admin/lists/ListXml.h"

#include "framework/StringUtils.h"
#include "framework/Utf8.h"
#include "mail/AsciiCase.h"
#include "mail/CharsetConversion.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace {

constexpr std::array<std::pair<char, std::string_view>, 7> kReferences{{
    {'&', "&amp;"},
    {'<', "&lt;"},
    {'>', "&gt;"},
    {'"', "&quot;"},
    {'\'', "&apos;"},
    {'\r', "&#13;"},
    {'\n', "&#10;"},
}};

// The byte of a numeric reference body such as "#13" or "#x0D"; -1 when it
// is none or lies outside ASCII.
int NumericReference(std::string_view body)
{
    if (body.size() < 2 || body[0] != '#') {
        return -1;
    }
    const bool hex = body[1] == 'x' || body[1] == 'X';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 3) {
        return -1;
    }
    int value = 0;
    for (char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            return -1;
        }
        value = value * (hex ? 16 : 10) + digit;
    }
    return value < 128 ? value : -1;
}

// The byte that the reference "&" + body + ";" stands for, or -1.
int Reference(std::string_view body)
{
    for (const auto& [byte, reference] : kReferences) {
        if (reference.substr(1, reference.size() - 2) == body) {
            return static_cast<unsigned char>(byte);
        }
    }
    return NumericReference(body);
}

// The encoding the XML declaration at the start of the file names ("" for
// none); the declaration may follow the head of a multipart upload.
std::string DeclaredEncoding(std::string_view file)
{
    constexpr std::string_view kOpen = "<?xml";
    constexpr std::string_view kClose = "?>";
    constexpr std::string_view kName = "encoding";
    const size_t open = file.find(kOpen);
    if (open == std::string_view::npos) {
        return "";
    }
    const size_t close = file.find(kClose, open);
    const std::string_view declaration = file.substr(open, close == std::string_view::npos ? 0 : close - open);
    size_t name = declaration.find(kName);
    if (name == std::string_view::npos) {
        return "";
    }
    size_t cursor = declaration.find_first_not_of(" \t\r\n", name + kName.size());
    if (cursor == std::string_view::npos || declaration[cursor] != '=') {
        return "";
    }
    cursor = declaration.find_first_not_of(" \t\r\n", cursor + 1);
    if (cursor == std::string_view::npos || (declaration[cursor] != '"' && declaration[cursor] != '\'')) {
        return "";
    }
    const size_t end = declaration.find(declaration[cursor], cursor + 1);
    if (end == std::string_view::npos) {
        return "";
    }
    return std::string(declaration.substr(cursor + 1, end - cursor - 1));
}

// An encoding name as XML writes one: a letter, then letters, digits and
// ._- only. Only such a name is shown back.
bool IsEncodingName(std::string_view name)
{
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (name.empty() || !isLetter(name.front())) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [&isLetter](char c) {
        return isLetter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
}

// The file's own text within an upload: from its first "<" (the head of
// a multipart upload before it), or all of it when it holds none.
std::string_view Text(std::string_view upload)
{
    const size_t start = upload.find('<');
    return upload.substr(start == std::string_view::npos ? 0 : start);
}

// An upload whose file begins with the byte-order mark of UTF-16 or UTF-32
// (FF FE, FE FF, ...), with the file in UTF-8: the file runs from its mark
// to the delimiter that closes a multipart upload ("\r\n--", the last
// one), or to the end. None for any other upload: a byte of such a mark
// is no byte of UTF-8 or of the upload's head.
std::optional<std::string> FromMarkedUnicode(const std::string& upload)
{
    size_t start = upload.find_first_of("\xFE\xFF");
    while (start != std::string::npos) {
        const std::string_view rest = std::string_view(upload).substr(start);
        const ByteOrderMark mark = DetectBom(rest);
        if (mark == ByteOrderMark::Utf16LE || mark == ByteOrderMark::Utf16BE || mark == ByteOrderMark::Utf32LE ||
            mark == ByteOrderMark::Utf32BE) {
            break;
        }
        start = upload.find_first_of("\xFE\xFF", start + 1);
    }
    if (start == std::string::npos) {
        return std::nullopt;
    }
    constexpr std::string_view kUtf32Start("\0\0", 2);  // of 00 00 FE FF
    if (start >= kUtf32Start.size() && std::string_view(upload).substr(start - kUtf32Start.size(), 2) == kUtf32Start &&
        DetectBom(std::string_view(upload).substr(start - kUtf32Start.size())) == ByteOrderMark::Utf32BE) {
        start -= kUtf32Start.size();
    }
    const size_t close = upload.rfind("\r\n--");
    const size_t end = close == std::string::npos || close < start ? upload.size() : close;
    return upload.substr(0, start) +
           Utf8::FromUtf16(ConvertToUnicode("", std::string_view(upload).substr(start, end - start), true)) +
           upload.substr(end);
}

}  // namespace

const std::string* ListXml::InUtf8(const std::string& upload, std::string& converted, std::string& refusal)
{
    const std::string* file = &upload;
    if (std::optional<std::string> marked = FromMarkedUnicode(upload)) {
        converted = std::move(*marked);  // its declaration may name the encoding it was in
        file = &converted;
    } else if (const std::string encoding = DeclaredEncoding(upload); !encoding.empty() && !IsUtf8Charset(encoding)) {
        if (!IsEncodingName(encoding)) {
            refusal = "The file's XML declaration names no valid encoding; nothing was imported.";
            return nullptr;
        }
        if (!IsKnownCharset(encoding) || IsWideCharset(encoding)) {
            // A file in UTF-16 or UTF-32 begins with its byte-order mark.
            refusal = "The file is in the encoding " + encoding +
                      ", which this program cannot read; nothing was imported. Save it as UTF-8 and import it again.";
            return nullptr;
        }
        converted = Utf8::FromUtf16(ConvertToUnicodeAsShown(encoding, upload));
        file = &converted;
    }
    const std::string_view text = Text(*file);
    if (text.find('\0') != std::string_view::npos) {
        refusal = "The file holds a NUL byte, which no text file holds (it may be in UTF-16 without its "
                  "byte-order mark); nothing was imported. Save it as UTF-8 and import it again.";
        return nullptr;
    }
    if (!IsUtf8(text)) {
        refusal = "The file is not in UTF-8, and its XML declaration names no other encoding; nothing was "
                  "imported. Save it as UTF-8 and import it again.";
        return nullptr;
    }
    return file;
}

std::string ListXml::Escape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        std::string_view replacement;
        for (const auto& [byte, reference] : kReferences) {
            if (byte == c) {
                replacement = reference;
                break;
            }
        }
        if (replacement.empty()) {
            escaped += c;
        } else {
            escaped += replacement;
        }
    }
    return escaped;
}

std::string ListXml::Unescape(std::string_view text)
{
    constexpr size_t kLongestReference = 8;
    std::string plain;
    plain.reserve(text.size());
    size_t position = 0;
    while (position < text.size()) {
        const size_t amp = text.find('&', position);
        if (amp == std::string_view::npos) {
            plain += text.substr(position);
            break;
        }
        plain += text.substr(position, amp - position);
        const size_t semicolon = text.find(';', amp + 1);
        const int byte = semicolon != std::string_view::npos && semicolon - amp <= kLongestReference
                             ? Reference(text.substr(amp + 1, semicolon - amp - 1))
                             : -1;
        if (byte < 0) {
            plain += '&';
            position = amp + 1;
            continue;
        }
        plain += static_cast<char>(byte);
        position = semicolon + 1;
    }
    return plain;
}

void ListXml::AppendLine(std::string& file, int depth, std::string_view text)
{
    file.append(static_cast<size_t>(depth), '\t');
    file += text;
    file += kLineEnd;
}

void ListXml::AppendElement(std::string& file, std::string_view name, std::string_view text)
{
    file += "\t\t<";
    file += name;
    file += '>';
    file += Escape(text);
    file += "</";
    file += name;
    file += '>';
    file += kLineEnd;
}

bool ListXml::ReadElement(const XMLParser& item, std::string_view name, std::string& text)
{
    const std::string startTag = "<" + std::string(name) + ">";
    const std::string endTag = "</" + std::string(name) + ">";
    const std::string& xml = item.GetXML();
    const size_t start = xml.find(startTag);
    if (start == std::string::npos) {
        text.clear();
        return true;
    }
    if (xml.find(endTag, start + startTag.size()) == std::string::npos) {
        return false;
    }
    text = Unescape(item.GetValue(name, false));
    return true;
}

std::string_view ListXml::NextElement(std::string_view text, std::string_view name, size_t& position)
{
    constexpr std::string_view kBlanks = " \n\r\t";
    constexpr std::string_view kSelfClose = "/>";
    const std::string startText = "<" + std::string(name);
    const size_t start = text.find(startText, position);
    if (start == std::string_view::npos) {
        return {};
    }
    // The end is looked for right after the start text, so "<name/>" ends
    // at its own "/>" rather than at one of a later element.
    const size_t from = start + startText.size();
    const std::string closeTag = "</" + std::string(name) + ">";
    size_t endTag = text.find(closeTag, from);
    size_t end = 0;
    if (endTag != std::string_view::npos) {
        end = endTag + closeTag.size();
    } else {
        endTag = text.find(kSelfClose, from);
        if (endTag == std::string_view::npos) {
            return {};
        }
        end = endTag + kSelfClose.size();
    }
    position = endTag;
    std::string_view element = text.substr(start, end - start);
    element.remove_suffix(element.size() - 1 - element.find_last_not_of(kBlanks));
    return element;
}

std::string_view ListXml::ElementIn(std::string_view text, std::string_view name)
{
    size_t position = 0;
    return NextElement(text, name, position);
}

size_t ListXml::Count(std::string_view text, std::string_view pattern)
{
    size_t count = 0;
    for (size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + pattern.size())) {
        ++count;
    }
    return count;
}
