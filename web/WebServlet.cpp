/*
 * Carries a request to a page's own code: a Do operation stores the request and response, then
 * calls the matching virtual On operation, which reads them from the members. The defaults here
 * answer 501 through the stored response. Session values are reached by id through
 * WebSessionManager, so the page holds no session object between calls. The tag and URL helpers
 * work on their arguments alone.
 */
#include "web/WebServlet.h"

#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "web/WebResponse.h"
#include "web/WebSessionManager.h"

namespace {

constexpr int kNotImplemented = 501;
constexpr const char* kHexDigits = "0123456789ABCDEF";

std::string Placeholder(const std::string& name)
{
    return "[$" + name + "]";
}

}  // namespace

// Keeps plain pointers and owns neither object, so both must outlive the On operation that
// follows.
void WebServlet::Bind(WebRequest& request, WebResponse& response)
{
    m_request = &request;
    m_response = &response;
}

void WebServlet::DoOptions(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    OnOptions();
}

void WebServlet::DoRemoteAction(WebRequest& request, WebResponse& response, const std::string& action)
{
    Bind(request, response);
    OnRemoteAction(action);
}

void WebServlet::DoPost(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    OnPost();
}

void WebServlet::DoGet(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    OnGet();
}

void WebServlet::DoHead(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    OnHead();
}

void WebServlet::OnOptions()
{
    m_response->SendError(kNotImplemented, "This method (WebServlet::OnOptions) is not yet implemented.");
}

void WebServlet::OnRemoteAction(const std::string& action)
{
    // Answers in JSON, unlike the other defaults, which take SendError's HTML form.
    m_response->SendError(
        kNotImplemented,
        StringFormat("This method (WebServlet::OnRemoteAction(%s)) is not yet implemented.", action.c_str()).ToString(),
        WebResponse::ErrorForm::kJson);
}

void WebServlet::OnGet()
{
    m_response->SendError(kNotImplemented, "This method (WebServlet::OnGet) is not yet implemented.");
}

void WebServlet::OnPost()
{
    m_response->SendError(kNotImplemented, "This method (WebServlet::OnPost) is not yet implemented.");
}

void WebServlet::OnHead()
{
    m_response->SendError(kNotImplemented, "This method (WebServlet::OnHead) is not yet implemented.");
}

std::string WebServlet::GetSessionValue(const std::string& name, const std::string& defaultValue) const
{
    return WebSessionManager::GetValue(m_sessionId, name, defaultValue);
}

void WebServlet::SetSessionValue(const std::string& name, const std::string& value)
{
    WebSessionManager::SetValue(m_sessionId, name, value);
}

std::string WebServlet::SetTag(const std::string& page, const std::string& name, const std::string& value)
{
    // ReplaceTag is given the bare name, while ReplaceAll below needs the finished placeholder,
    // such as "[$Name]" for "Name".
    return ReplaceTag(page, name, value);
}

std::string WebServlet::SetAllTags(const std::string& page, const std::string& name, const std::string& value)
{
    return ReplaceAll(page, Placeholder(name), value);
}

std::string WebServlet::UrlEncode(std::string_view text, std::string_view allowed)
{
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        // "%" is escaped too unless allowed holds it, so text that is already encoded gets encoded
        // again: "%20" becomes "%2520".
        if (allowed.find(c) != std::string_view::npos) {
            encoded += c;
            continue;
        }
        // A plain char may be signed; without the cast a byte such as 0xE9 could give a negative
        // table index. It is written as "%E9".
        const auto byte = static_cast<unsigned char>(c);
        encoded += '%';
        encoded += kHexDigits[byte >> 4];
        encoded += kHexDigits[byte & 0x0F];
    }
    return encoded;
}

std::string WebServlet::UrlEncode(std::string_view text)
{
    // Leaves "&", "=", "?" and "/" as they are, which suits a whole link; a single parameter value
    // that may hold them needs a narrower allowed set.
    return UrlEncode(text, kUrlCharacters);
}
