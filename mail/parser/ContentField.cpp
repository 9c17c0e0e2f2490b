/*
 * Reads and writes header values made of a main value and named parameters. Parse hands the main
 * value to the ParseValue of the derived class and leaves the parameters to MimeFieldValue, which
 * is given the whole text. ToString goes the other way through ValueToString and
 * QuoteParameterValue. The parameters are stored in a sorted map, so they are written in order of
 * name and not of arrival.
 */
#include "mail/parser/ContentField.h"

#include "framework/StringUtils.h"
#include "framework/Trim.h"
#include "mail/AsciiCase.h"
#include "mail/MimeFieldValue.h"

namespace MailParser {

namespace {

constexpr std::string_view kBlanks = " \t\r\n";
constexpr std::string_view kParameterSeparator = ";\r\n\t";

bool IsBlank(char c)
{
    return kBlanks.find(c) != std::string_view::npos;
}

bool IsPlainAscii(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80;
}

}  // namespace

bool IsTokenCharacter(char c)
{
    // char may be signed, and bytes from 0x80 up would then compare as negative.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7F) {
        return false;
    }
    constexpr std::string_view kSpecials = "\"@()<>,/:;=?[]";
    return kSpecials.find(c) == std::string_view::npos;
}

// Returns an empty string and leaves position where it was when no token character stands there,
// so a loop over tokens has to step over the separator itself. position must not exceed the size
// of the text, or substr throws.
std::string ReadToken(std::string_view text, size_t& position)
{
    const size_t start = position;
    while (position < text.size() && IsTokenCharacter(text[position])) {
        ++position;
    }
    return std::string(text.substr(start, position - start));
}

std::string QuoteParameterValue(std::string_view value)
{
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted.push_back('"');
    for (char c : value) {
        // Dropping CR and LF here keeps a value from breaking out of its header line.
        if (!IsPlainAscii(c)) {
            continue;
        }
        if (c == '\\' || c == '"') {
            quoted.push_back('\\');
        }
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

void ContentField::Parse(std::string_view text)
{
    const size_t semicolon = text.find(';');
    if (semicolon == std::string_view::npos) {
        ParseValue(text);
        return;
    }
    std::string_view value = text.substr(0, semicolon);
    while (!value.empty() && IsBlank(value.back())) {
        value.remove_suffix(1);
    }
    ParseValue(value);
    // The composer reads the parameters with the same reader, so both split
    // a mail at the same boundary.
    const MimeFieldValue field = MimeFieldValue::Read(text);
    for (const MimeFieldValue::Parameter& parameter : field.GetParameters()) {
        // The map is not emptied by Parse, so parameters of an earlier call remain unless the new
        // text names them again.
        parameters.insert_or_assign(parameter.name, parameter.value);
    }
}

std::string ContentField::ToString() const
{
    std::string text = ValueToString();
    for (const auto& [name, value] : parameters) {
        // The tab after the line break makes each parameter a continuation line of the same
        // header, as in "text/plain;", then a new line with charset="utf-8".
        text.append(kParameterSeparator).append(name).append("=").append(QuoteParameterValue(value));
    }
    return text;
}

const std::string* ContentField::FindParameter(std::string_view name) const
{
    // The map compares names exactly and holds them in lower case, so the name is lower-cased
    // first.
    const auto found = parameters.find(ToLower(name));
    return found == parameters.end() ? nullptr : &found->second;
}

void ContentTypeField::ParseValue(std::string_view text)
{
    // Only the first '/' separates, so "a/b/c" has the subtype "b/c". Without a '/', the word
    // "text" alone is read as text/plain, and everything else leaves both parts empty.
    const size_t slash = text.find('/');
    if (!text.empty() && slash != std::string_view::npos) {
        type = Trim(text.substr(0, slash), " \n\r\t").ToString();
        subtype = Trim(text.substr(slash + 1), " \n\r\t").ToString();
        return;
    }
    if (EqualsNoCase(Trim(text, " \n\r\t").ToString(), "text")) {
        type = "text";
        subtype = "plain";
        return;
    }
    type.clear();
    subtype.clear();
}

std::string ContentTypeField::ValueToString() const
{
    return type + "/" + subtype;
}

bool ContentTypeField::IsMultipart() const
{
    return EqualsNoCase(type, "multipart");
}

void ContentDispositionField::ParseValue(std::string_view text)
{
    // Everything but "inline", an empty text included, counts as an attachment. An object that was
    // never parsed stays Inline.
    disposition = EqualsNoCase(text, "inline") ? Disposition::Inline : Disposition::Attachment;
}

std::string ContentDispositionField::ValueToString() const
{
    return disposition == Disposition::Inline ? "inline" : "attachment";
}

}  // namespace MailParser
