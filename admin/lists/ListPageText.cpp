#include "admin/lists/ListPageText.h"

#include "web/WebResponse.h"
#include "web/WebServlet.h"

std::string ListPageText::Html(const std::string& text)
{
    return WebResponse::EscapeHtml(text);
}

std::string ListPageText::Link(const std::string& text)
{
    return WebServlet::UrlEncode(text, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_@");
}

std::string ListPageText::ImportFeedback(const ListImportResult& result, const std::string& successText)
{
    if (result.Failed()) {
        return result.error;
    }
    std::string text = successText + ": " + std::to_string(result.added) + " added";
    if (result.refused.empty()) {
        return text;
    }
    text += ", " + std::to_string(result.refused.size()) + " refused:";
    const char* separator = " ";
    for (const ListImportResult::Refusal& refusal : result.refused) {
        text += separator + refusal.value + " (" + refusal.reason + ")";
        separator = "; ";
    }
    return text;
}
