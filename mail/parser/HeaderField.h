#pragma once
// One field of a message or part header: the name as written before the
// ':' and the raw value, folded continuation lines included ("\r\n" and the
// whole continuation line). A plain value; not shared between threads.

#include <string>
#include <string_view>

namespace MailParser {

class HeaderField {
public:
    HeaderField() = default;
    HeaderField(std::string fieldName, std::string fieldValue)
        : name(std::move(fieldName)), value(std::move(fieldValue))
    {
    }

    // Rewrites the value without (nested) comments; quoted strings are kept
    // as written. True when the value got shorter.
    bool StripComments();
    // The value with its line folds removed and outer blanks trimmed.
    std::string GetUnfoldedValue() const;
    // name ": " value CR LF
    std::string ToString() const;

    std::string name;
    std::string value;
};

}  // namespace MailParser
