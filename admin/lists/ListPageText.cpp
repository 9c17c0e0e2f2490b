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

namespace {

// The opening of the answer to an import a stop ended: no success.
constexpr const char* kStopped = "Import stopped";

std::string Shown(const std::string& value)
{
    return value;
}

std::string Shown(const ListImportResult::Refusal& refusal)
{
    return refusal.value + " (" + refusal.reason + ")";
}

// The first few of a sample, and how many they are of.
template <class Item>
std::string Few(const ListImportResult::Sample<Item>& sample)
{
    std::string text = sample.first.size() < sample.count ? "the first " + std::to_string(sample.first.size()) + ": "
                                                          : "";
    const char* separator = "";
    for (const Item& item : sample.first) {
        text += separator + Shown(item);
        separator = "; ";
    }
    return text;
}

}  // namespace

std::vector<std::string> ListPageText::ImportFeedback(const ListImportResult& result, const std::string& successText)
{
    if (result.Failed()) {
        return {result.error};
    }
    std::vector<std::string> lines{(result.Stopped() ? std::string(kStopped) : successText) + ": " +
                                   std::to_string(result.added.count) + " added"};
    if (!result.added.empty()) {
        lines.front() += " (" + Few(result.added) + ")";
    }
    if (!result.listed.empty()) {
        lines.push_back(std::to_string(result.listed.count) + " listed already (" + Few(result.listed) + ")");
    }
    if (!result.refused.empty()) {
        lines.push_back(std::to_string(result.refused.count) + " refused: " + Few(result.refused));
    }
    if (!result.leftByStop.empty()) {
        lines.push_back(std::to_string(result.leftByStop.count) + " not imported: the service stopped (" +
                        Few(result.leftByStop) + "). " + result.leftByStop.logged);
    }
    return lines;
}

std::string ListPageText::ImportFeedbackHtml(const ListImportResult& result, const std::string& successText)
{
    std::string html;
    for (const std::string& line : ImportFeedback(result, successText)) {
        html += (html.empty() ? "" : "<br>\n") + Html(line);
    }
    return html;
}
