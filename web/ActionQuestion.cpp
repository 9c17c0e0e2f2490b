/*
 * Builds the question form by filling a template's tags, with each outside value passed through
 * Html on its way in.
 */
#include "web/ActionQuestion.h"

#include "web/WebResponse.h"
#include "web/WebServlet.h"

std::string ActionQuestion::Html(const std::string& text)
{
    return WebResponse::EscapeHtml(text);
}

std::string ActionQuestion::Form(const std::string& formTemplate, const std::string& path, const std::string& question,
                                 const std::string& button, const Fields& fields)
{
    auto hiddenField = [](const std::string& name, const std::string& value) {
        return "<input type=\"hidden\" name=\"" + Html(name) + "\" value=\"" + Html(value) + "\">\n";
    };
    // The confirming field leads; a field Delete with value 5 then adds an input of that name and
    // value.
    std::string hidden = hiddenField(kConfirmed, kYes);
    for (const auto& [name, value] : fields) {
        hidden += hiddenField(name, value);
    }
    std::string form = WebServlet::SetAllTags(formTemplate, "QuestionPath", Html(path));
    // Goes in unescaped because it is markup; hiddenField has already escaped its names and
    // values.
    form = WebServlet::SetTag(form, "QuestionFields", hidden);
    form = WebServlet::SetTag(form, "QuestionText", Html(question));
    return WebServlet::SetTag(form, "QuestionButton", Html(button));
}
