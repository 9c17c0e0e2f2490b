#include "admin/mail/LinkPage.h"

#include "database/UserTable.h"
#include "framework/Logger.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr const char* kNoMail = "0";
constexpr const char* kError = "Error";
constexpr const char* kSuccess = "Success";
// A value placed into the login form's action keeps only these as they are.
constexpr const char* kPlainCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._=";
constexpr const char* kAddressTrim = " \t\r<>\"',;";

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The addresses of a recipient or alias text: pieces between blanks, commas
// and line ends, without brackets, lower-cased.
std::vector<std::string> Addresses(const std::string& text)
{
    std::vector<std::string> found;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find_first_of(" \t\r\n,;", start), text.size());
        std::string piece = text.substr(start, end - start);
        const size_t first = piece.find_first_not_of(kAddressTrim);
        if (first != std::string::npos) {
            piece = piece.substr(first, piece.find_last_not_of(kAddressTrim) - first + 1);
            found.push_back(Lower(piece));
        }
        start = end + 1;
    }
    return found;
}

}  // namespace

LinkPage::LinkPage(std::string path, Settings settings) : Login(std::move(path), true), m_settings(std::move(settings))
{
}

void LinkPage::SetFeedback(const std::string& html, const char* type)
{
    m_feedbackMessage = html;
    m_feedbackMessageType = type;
}

bool LinkPage::IsAddressedToUser(const std::string& recipients)
{
    if (!m_isNotAdmin) {
        return true;
    }
    const std::vector<std::string> aliases = Addresses(UserTable().GetAlias(m_loginUserId));
    for (const std::string& address : Addresses(recipients)) {
        if (std::find(aliases.begin(), aliases.end(), address) != aliases.end()) {
            return true;
        }
    }
    return false;
}

std::string LinkPage::LinkTarget(const std::vector<std::string>& values) const
{
    std::string target = m_path;
    for (size_t i = 0; i < values.size(); ++i) {
        target += (i == 0 ? "?" : "&") + std::string(m_settings.parameters[i]) + "=" +
                  UrlEncode(values[i], kPlainCharacters);
    }
    return target;
}

void LinkPage::DoGet(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    response.SetCaching(false);
    // The login check clears the feedback, so it comes first.
    m_loggedIn = IsLoggedIn(true);
    SetFeedback(m_settings.failure, kError);
    std::vector<std::string> values;
    for (const char* name : m_settings.parameters) {
        values.push_back(request.GetParameter(name, kNoMail));
    }
    const std::string user = m_loggedIn ? m_loginUserId : "";
    if (values.front() == kNoMail) {
        LogNothingDone(values.front(), user);
    } else if (!m_loggedIn) {
        SetFeedback(m_settings.mustLogin, kSuccess);
        LogNothingDone(values.front(), user);
        m_loginTarget = LinkTarget(values);
        AnswerLoginPage(request, response);
        return;
    } else {
        Act(values);
    }
    std::string page;
    DoDocument(page, request, response);
    response.Send(page, true);
}

void LinkPage::LogNothingDone(const std::string& value, const std::string& user) const
{
    fwk::Logger::Log(fwk::kLogWarning, "%s::DoGet - %s(%s), LoginUserid(%s) ", m_settings.className,
                     m_settings.logLabel, value.c_str(), user.c_str());
}

void LinkPage::DoPost(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    m_loginUserId = request.GetParameter("userid", "");
    if (Authenticate(m_loginUserId, request.GetParameter("password", ""))) {
        StartLogin();
        DoGet(request, response);
        return;
    }
    SetFeedback(kWrongLogin, kError);
    // The form after a failed login still returns to the link.
    std::vector<std::string> values;
    for (const char* name : m_settings.parameters) {
        values.push_back(request.GetParameter(name, kNoMail));
    }
    m_loginTarget = LinkTarget(values);
    AnswerLoginPage(request, response);
}

void LinkPage::DoDocument(std::string& page, WebRequest& request, WebResponse& response)
{
    response.LoadTemplate("MainLayout2.tmpl", page);
    if (!m_loggedIn) {
        LoadInto(page, response, "NoMenu.tmpl", "MainMenu");
    } else if (m_isNotAdmin) {
        LoadInto(page, response, "UserMenu.tmpl", "MainMenu");
    }
    BuildLayout(page, request, response, m_settings.pageTitle);
    LoadInto(page, response, m_settings.formTemplate, "MainForm");
    page = SetTag(page, "LogoutOption", "");
    page = SetTag(page, "MainArrowLocation", "Hidden");
    page = SetTag(page, "SubArrowLocation", "Hidden");
    page = SetTag(page, "SubMenu", "");
    page = SetTag(page, "Messageclass", "LoginLabel");
    page = SetTag(page, "FeedbackMessage", m_feedbackMessage);
    page = SetTag(page, "FeedbackMessageType", m_feedbackMessageType);
}
