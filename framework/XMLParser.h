#pragma once
// A minimal reader of the system's own XML texts: list export files, the
// version record and the tagged record texts of stored mails. It finds a
// value between a start tag and its end tag (optionally Base64), walks the
// elements of one name in document order and reads double-quoted
// attributes. Nothing is unescaped and nothing throws: a missing tag,
// element or attribute reads as the empty text. A parser is a value used by
// one thread at a time; copies are independent.

#include <map>
#include <string>
#include <string_view>

class XMLParser {
public:
    XMLParser() = default;
    XMLParser(std::string text, bool parseAttributes);
    virtual ~XMLParser() = default;

    XMLParser(const XMLParser&) = default;
    XMLParser& operator=(const XMLParser&) = default;
    XMLParser(XMLParser&&) = default;
    XMLParser& operator=(XMLParser&&) = default;

    void SetXML(std::string text);
    const std::string& GetXML() const { return m_text; }

    // The text between the first "<name>" and the first "</name>" after it.
    // A start tag carrying attributes does not match.
    std::string GetValue(std::string_view name, bool base64) const;
    // The text between the first open tag and the first close tag after it.
    static std::string ExtractValue(std::string_view text, std::string_view openTag, std::string_view closeTag,
                                    bool base64);

    // Start a walk over the elements whose start text is "<" + name (a longer
    // name beginning with it matches too) and return the first.
    XMLParser GetElement(std::string_view name);
    // The next element of the walk, attributes parsed; an empty parser (empty
    // text) once there is none.
    XMLParser GetNextElement();

    // Collects every name="value" pair of the text; a later pair of the same
    // name wins. Values in single quotes are not recognised.
    void ParseAttributes();
    // The attribute's value, or the empty text when absent.
    std::string GetAttribute(std::string_view name) const;

private:
    std::string m_text;
    std::map<std::string, std::string, std::less<>> m_attributes;
    size_t m_searchPosition = 0;
    std::string m_elementName;
};
