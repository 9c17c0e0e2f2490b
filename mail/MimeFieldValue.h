#pragma once
// The value of a MIME field that names a kind and parameters: the media
// type of a Content-Type ("multipart/mixed; boundary=b") or the type of a
// Content-Disposition ("attachment; filename=a.txt"). Read on
// HeaderTokenizer's MIME grammar, the way mail programs read it: comments
// and blanks may stand around every "/", ";" and "="; the type is the
// value's first token; a parameter's name counts in any case; its value is
// a quoted string whole (its quoted pairs resolved) or the text up to a
// ";", a blank or a comment. Parameters in the form of RFC 2231 are joined
// and decoded: the sections of name*0, name*1*, ... in their order, an
// encoded section's %XX as its byte, the first section's charset'language'
// prefix left out (the bytes are not converted from that charset). Text
// that fits no rule is skipped up to the next ";".
//
// Both the filters' parser and the composer read these fields here, so the
// two never split a mail at different boundaries.
//
// A plain value; safe from any thread.

#include <string>
#include <string_view>
#include <vector>

class MimeFieldValue {
public:
    struct Parameter {
        std::string name;  // in lower case
        std::string value;
    };

    [[nodiscard]] static MimeFieldValue Read(std::string_view value);

    // The value's first token as written ("Text" of "Text/Plain"); empty
    // when the value does not start with one.
    const std::string& GetType() const { return m_type; }
    // The token after the type's "/", as written; empty without one.
    const std::string& GetSubtype() const { return m_subtype; }
    // The type and subtype are these, in any case.
    [[nodiscard]] bool Is(std::string_view type, std::string_view subtype) const;
    [[nodiscard]] bool IsMultipart() const;

    // The parameter of that name, in any case: its first plain value, else
    // its RFC 2231 form; none when the field has neither.
    [[nodiscard]] const std::string* FindParameter(std::string_view name) const;
    // The name is given more than once with different values (twice
    // plain, or plain and in its RFC 2231 form): readers each take their
    // own.
    [[nodiscard]] bool HasRivalValues(std::string_view name) const;
    // Each name once, in the order the names first appear.
    const std::vector<Parameter>& GetParameters() const { return m_parameters; }

private:
    std::string m_type;
    std::string m_subtype;
    std::vector<Parameter> m_parameters;
    std::vector<std::string> m_rivals;
};
