#pragma once
// Structured header values of the form "value; name=value; ...": the
// abstract base and its two kinds, Content-Type and Content-Disposition.
// The parameters are read by MimeFieldValue (RFC 2045 and RFC 2231), their
// names in lower case; look-ups take a name in any case. Plain values, used
// by one thread at a time.

#include <map>
#include <string>
#include <string_view>

namespace MailParser {

class ContentField {
public:
    ContentField() = default;
    ContentField(const ContentField&) = default;
    ContentField& operator=(const ContentField&) = default;
    virtual ~ContentField() = default;

    // Parses the main value (the text before the first ';') and the
    // parameters after it; a parameter of a name parsed before replaces it.
    // Never fails.
    virtual void Parse(std::string_view text);
    // The main value, then ";\r\n\t" name="value" for each parameter.
    virtual std::string ToString() const;

    virtual void ParseValue(std::string_view text) = 0;
    virtual std::string ValueToString() const = 0;

    // The parameter of that name, in any case, or none.
    const std::string* FindParameter(std::string_view name) const;

    std::map<std::string, std::string, std::less<>> parameters;
};

class ContentTypeField : public ContentField {
public:
    void ParseValue(std::string_view text) override;
    std::string ValueToString() const override;
    bool IsMultipart() const;

    std::string type;
    std::string subtype;
};

enum class Disposition { Inline = 0, Attachment = 1 };

class ContentDispositionField : public ContentField {
public:
    void ParseValue(std::string_view text) override;
    std::string ValueToString() const override;

    Disposition disposition = Disposition::Inline;
};

// Token characters: 0x21-0x7F except '"', '@' and ()<>,/:;=?[].
bool IsTokenCharacter(char c);
// The run of token characters from position, which advances past it.
std::string ReadToken(std::string_view text, size_t& position);
// The value in double quotes, controls and bytes above 0x7F left out, '\'
// and '"' escaped.
std::string QuoteParameterValue(std::string_view value);

}  // namespace MailParser
