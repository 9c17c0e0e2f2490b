/*
 * Reads values, elements and attributes by plain text search, without building a tree. GetElement
 * sets the name and rewinds the walk, and GetNextElement then moves the stored position forward
 * with each element found. Each element comes back as a parser over its own copy of the text, so
 * it can be searched or walked without disturbing the outer walk.
 */
#include "framework/XMLParser.h"

#include "framework/Base64.h"
#include "framework/Trim.h"

namespace {

constexpr std::string_view kWhitespace = " \n\r\t";
constexpr std::string_view kSelfClose = "/>";
constexpr char kBlank = ' ';
constexpr char kQuote = '"';
constexpr char kEquals = '=';

std::string Trimmed(std::string_view text)
{
    return Trim(text, kWhitespace).ToString();
}

}  // namespace

XMLParser::XMLParser(std::string text, bool parseAttributes) : m_text(std::move(text))
{
    if (parseAttributes) {
        ParseAttributes();
    }
}

void XMLParser::SetXML(std::string text)
{
    // Replaces the text alone: ParseAttributes and GetElement must run again before attributes or
    // a walk reflect it.
    m_text = std::move(text);
}

std::string XMLParser::GetValue(std::string_view name, bool base64) const
{
    const std::string tag(name);
    return ExtractValue(m_text, "<" + tag + ">", "</" + tag + ">", base64);
}

std::string XMLParser::ExtractValue(std::string_view text, std::string_view openTag, std::string_view closeTag,
                                    bool base64)
{
    // In "<a>hi</a>" the open tag is at 0, the value starts at 3 and the close tag is at 5, which
    // leaves two characters.
    const size_t open = text.find(openTag);
    if (open == std::string_view::npos) {
        return {};
    }
    // Searching from the end of the open tag keeps a close tag that overlaps
    // the open one from giving a negative length.
    const size_t valueStart = open + openTag.size();
    const size_t close = text.find(closeTag, valueStart);
    if (close == std::string_view::npos) {
        return {};
    }
    const std::string_view value = text.substr(valueStart, close - valueStart);
    return base64 ? Base64::Decode(value) : std::string(value);
}

XMLParser XMLParser::GetElement(std::string_view name)
{
    m_elementName = std::string(name);
    m_searchPosition = 0;
    return GetNextElement();
}

XMLParser XMLParser::GetNextElement()
{
    const std::string startText = "<" + m_elementName;
    const size_t start = m_text.find(startText, m_searchPosition);
    if (start == std::string::npos) {
        return {};
    }
    // The end is looked for right after the start text, so "<name/>" ends at
    // its own "/>" rather than at one of a later element.
    const size_t from = start + startText.size();
    const std::string closeTag = "</" + m_elementName + ">";
    size_t endTag = m_text.find(closeTag, from);
    size_t end = 0;
    if (endTag != std::string::npos) {
        end = endTag + closeTag.size();
    } else {
        endTag = m_text.find(kSelfClose, from);
        if (endTag == std::string::npos) {
            return {};
        }
        end = endTag + kSelfClose.size();
    }
    // The next search may start at the end tag itself, because neither "</name>" nor "/>" contains
    // the start text. When nothing is found the position stays, so further calls also return an
    // empty parser.
    m_searchPosition = endTag;
    return XMLParser(Trimmed(std::string_view(m_text).substr(start, end - start)), true);
}

void XMLParser::ParseAttributes()
{
    m_attributes.clear();
    size_t position = 0;
    while (true) {
        const size_t equals = m_text.find(kEquals, position);
        if (equals == std::string::npos) {
            return;
        }
        // The name runs from the last blank before the equals sign, so a tab or line break alone
        // does not set off an attribute.
        const size_t blank = m_text.rfind(kBlank, equals);
        if (blank == std::string::npos || blank == 0) {
            return;
        }
        const size_t open = m_text.find(kQuote, equals);
        if (open == std::string::npos) {
            return;
        }
        const size_t close = m_text.find(kQuote, open + 1);
        if (close == std::string::npos) {
            return;
        }
        const std::string_view text(m_text);
        m_attributes.insert_or_assign(Trimmed(text.substr(blank + 1, equals - blank - 1)),
                                      Trimmed(text.substr(open + 1, close - open - 1)));
        // Going on after the closing quote keeps an equals sign inside a value, as in name="a=b",
        // from being taken for another attribute.
        position = close + 1;
    }
}

std::string XMLParser::GetAttribute(std::string_view name) const
{
    // The map's transparent comparison looks the view up without making a string of it.
    const auto found = m_attributes.find(name);
    return found == m_attributes.end() ? std::string() : found->second;
}
