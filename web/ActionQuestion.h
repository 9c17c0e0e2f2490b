#pragma once
// The question an action that removes stored data asks before it acts: a
// small form that posts the action back to its page with "Confirmed" and
// the session's token, and a link back to the page that leaves everything
// as it was. Text and values are escaped for HTML, and a "[" in them is a
// character reference, so no value can become a placeholder of the page.
//
// Pure functions; safe for concurrent use.

#include <string>
#include <utility>
#include <vector>

class ActionQuestion {
public:
    static constexpr const char* kTemplate = "ConfirmForm.tmpl";
    // The field of the form's post that says the question was answered.
    static constexpr const char* kConfirmed = "Confirmed";
    static constexpr const char* kYes = "yes";

    using Fields = std::vector<std::pair<std::string, std::string>>;

    // formTemplate: the text of kTemplate; path: the page's path without
    // the leading "/"; fields: posted back as hidden fields, in order,
    // after kConfirmed.
    [[nodiscard]] static std::string Form(const std::string& formTemplate, const std::string& path,
                                          const std::string& question, const std::string& button,
                                          const Fields& fields);
    [[nodiscard]] static std::string Html(const std::string& text);
};
