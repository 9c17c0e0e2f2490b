#include "admin/lists/ListPageText.h"

#include "framework/StringFormat.h"
#include "web/WebResponse.h"
#include "web/ZarnWebServlet.h"
#include "web/WebServlet.h"

std::string ListPageText::Html(const std::string& text)
{
    return WebResponse::EscapeHtml(text);
}

std::string ListPageText::Link(const std::string& text)
{
    return WebServlet::UrlEncode(text, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_@");
}

std::string ListPageText::Hidden(const std::string& name, const std::string& value)
{
    return "<input type=\"hidden\" name=\"" + Html(name) + "\" value=\"" + Html(value) + "\">";
}

std::string ListPageText::ShownName(const std::string& field)
{
    return "Shown" + field;
}

std::string ListPageText::ChangedMeanwhile(const std::string& shown)
{
    return StringFormat(ZarnWebServlet::kChangedMeanwhile, shown.c_str()).ToString();
}

std::string ListPageText::DeletedMeanwhile(const std::string& shown)
{
    return StringFormat(ZarnWebServlet::kDeletedMeanwhile, shown.c_str()).ToString();
}

std::string ListPageText::ImportFeedback(const ListImportResult& result, const std::string& successText)
{
    if (result.Failed()) {
        return result.error;
    }
    std::string text = successText + ": " + std::to_string(result.added) + " added";
    if (!result.refused.empty()) {
        text += ", " + std::to_string(result.refused.size()) + " refused:";
        const char* separator = " ";
        for (const ListImportResult::Refusal& refusal : result.refused) {
            text += separator + refusal.value + " (" + refusal.reason + ")";
            separator = "; ";
        }
    }
    return text + LeftByStopText(result.leftByStop);
}

std::string ListPageText::LeftByStopText(const ListImportResult::LeftByStop& left)
{
    if (left.count == 0) {
        return "";
    }
    std::string text = ", " + std::to_string(left.count) + " not imported: the service stopped (";
    text += left.first.size() < left.count ? "the first " + std::to_string(left.first.size()) + ": " : "";
    const char* separator = "";
    for (const std::string& value : left.first) {
        text += separator + value;
        separator = "; ";
    }
    return text + "). " + left.logged;
}
