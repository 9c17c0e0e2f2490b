#include "admin/mail/LinkPage.h"

#include "admin/mail/MailRescue.h"
#include "framework/Logger.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

namespace {

constexpr const char* kNoMail = "0";
constexpr const char* kError = "Error";
constexpr const char* kSuccess = "Success";
// A value placed into the login form's action keeps only these as they are.
constexpr const char* kPlainCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._=";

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
    // The rescue's own rule, so that every page that acts on stored mail
    // judges the recipients alike.
    return MailRescue(MailRescue::kRescueQuarantine, m_loginUserId).MayActOn(recipients);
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
