#pragma once
// Texts the list pages place into their HTML: stored values escaped so that
// neither markup nor a "[$" placeholder inside a value takes effect, values
// encoded for a link, and the feedback line of a list import.
//
// Pure functions; safe for concurrent use.

#include "admin/lists/ListImportResult.h"

#include <string>
#include <vector>

class ListPageText {
public:
    // HTML-escaped, "[" as a character reference.
    [[nodiscard]] static std::string Html(const std::string& text);
    // Every byte but letters, digits and ".-_@" percent-encoded: safe in a
    // query and in an attribute.
    [[nodiscard]] static std::string Link(const std::string& text);
    // A hidden field of a form, its value escaped as Html does: the value a
    // field of an edit form showed, which its post carries back.
    [[nodiscard]] static std::string Hidden(const std::string& name, const std::string& value);
    // The name of the hidden field beside a form field with what it showed.
    [[nodiscard]] static std::string ShownName(const std::string& field);
    // What a page says of an edit or a delete that found the row holding
    // another value than the one shown, naming that value.
    [[nodiscard]] static std::string ChangedMeanwhile(const std::string& shown);
    [[nodiscard]] static std::string DeletedMeanwhile(const std::string& shown);
    // A line each, those with no value left out: successText (or, after a
    // stop, "Import stopped") and what was added, what the list held
    // already, what was refused and why, what a stop left out; each with
    // its count and its first few values. The file's error when it was
    // refused whole.
    [[nodiscard]] static std::vector<std::string> ImportFeedback(const ListImportResult& result,
                                                                 const std::string& successText);
    // The same as HTML, a line each.
    [[nodiscard]] static std::string ImportFeedbackHtml(const ListImportResult& result,
                                                        const std::string& successText);
};
