#include "admin/system/SetupPage.h"

#include "database/ConfigureTable.h"
#include "framework/SettingsTable.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

namespace {

constexpr int kNotImplemented = 501;

}  // namespace

SetupPage::SetupPage(std::string path, std::string className, int number, std::string formTemplate)
    : Login(std::move(path), false),
      m_className(std::move(className)),
      m_number(number),
      m_formTemplate(std::move(formTemplate))
{
}

bool SetupPage::IsLocked()
{
    return ConfigureTable::Text(setting::kSetupWizardComplete) == "yes" && !IsLoggedIn(false);
}

void SetupPage::DoGet(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    if (IsLocked()) {
        Login::DoGet(request, response);
        return;
    }
    KeepSteps(request);
    OnWizardGet(request, response);
}

void SetupPage::DoPost(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    if (IsLocked()) {
        // The login form of a locked page posts here.
        Login::DoPost(request, response);
        return;
    }
    KeepSteps(request);
    if (RefuseUnverifiedPost(request, response)) {
        return;
    }
    OnWizardPost(request, response);
}

void SetupPage::KeepSteps(WebRequest& request)
{
    // The steps done live in the session: the wizard needs one before any
    // login, and its forms need the session's token.
    if (request.EnsureSession()) {
        SetSessionId(request.GetSessionId());
    }
}

void SetupPage::DoHead(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    const std::string method = m_className.empty() ? "DoHead" : m_className + "::DoHead";
    response.SendError(kNotImplemented, "This method (" + method + ") is not yet implemented.");
}

void SetupPage::OnWizardGet(WebRequest& request, WebResponse& response)
{
    SendDocument(request, response);
}

void SetupPage::OnWizardPost(WebRequest& request, WebResponse& response)
{
    (void)request;
    response.SendError(kNotImplemented, "This method (DoPost) is not yet implemented.");
}

void SetupPage::DoDocument(std::string& page, WebRequest& request, WebResponse& response)
{
    page.clear();
    response.LoadTemplate("MainLayout.tmpl", page);
    LoadInto(page, response, "NoMenu.tmpl", "MainMenu");
    BuildLayout(page, request, response,
                "Setup Wizard Page " + std::to_string(m_number) + " of " + std::to_string(kPageCount));
    LoadInto(page, response, m_formTemplate, "MainForm");
    page = SetTag(page, "LogoutOption", "");
    page = SetTag(page, "MainArrowLocation", "Hidden");
    page = SetTag(page, "SubArrowLocation", "Hidden");
    page = SetTag(page, "SubMenu", "");
    page = SetTag(page, "Messageclass", "LoginLabel");
    FillPage(page, request, response);
    page = SetTag(page, "FeedbackMessage", WebResponse::EscapeHtml(m_feedbackMessage));
    page = SetTag(page, "FeedbackMessageType", m_feedbackMessageType);
}

void SetupPage::FillPage(std::string& page, WebRequest& request, WebResponse& response)
{
    (void)page;
    (void)request;
    (void)response;
}

bool SetupPage::IsStepDone(const std::string& step) const
{
    return GetSessionValue(step, kFailed) == kDone;
}

void SetupPage::AddPrevNext(std::string& page, WebResponse& response, const std::string& step,
                            const std::string& previous, const std::string& next)
{
    if (!IsStepDone(step)) {
        return;
    }
    std::string block;
    response.LoadTemplate("SetupPrevNext.tmpl", block);
    block = SetTag(block, "PrevAction", previous);
    block = SetTag(block, "NextAction", next);
    page = SetTag(page, "NextPrev", block);
}
