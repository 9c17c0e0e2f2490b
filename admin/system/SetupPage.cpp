#include "admin/system/SetupPage.h"

#include "web/WebRequest.h"
#include "web/WebResponse.h"
#include "web/ZarnWebDynamicContentHandler.h"

namespace {

constexpr int kNotImplemented = 501;

AdminPage::Settings PageSettings(const char* className)
{
    // The administrator's alone once the wizard is closed; the wizard has
    // no menu and no heading of its own.
    return {className, false, false, "", false, ""};
}

}  // namespace

SetupPage::SetupPage(std::string path, const char* className, int number, std::string formTemplate)
    : AdminPage(std::move(path), PageSettings(className)),
      m_className(className),
      m_number(number),
      m_formTemplate(std::move(formTemplate))
{
}

SetupPage::Access SetupPage::GetAccess()
{
    return ZarnWebDynamicContentHandler::IsSetupWizardOpen() ? Access::kSetupCode : Access::kLogin;
}

void SetupPage::DoHead(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    const std::string method = m_className.empty() ? "DoHead" : m_className + "::DoHead";
    response.SendError(kNotImplemented, "This method (" + method + ") is not yet implemented.");
}

void SetupPage::PostActions(WebRequest& request, WebResponse& response)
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
    page = SetTag(page, "MessageType", m_feedbackMessageType);
}

bool SetupPage::IsStepDone(const std::string& step) const
{
    return GetSessionValue(step, kFailed) == kDone;
}

void SetupPage::AddPrevNext(std::string& page, WebResponse& response, const std::string& step,
                            const std::string& previous, const std::string& next, bool shown)
{
    if (!shown && !IsStepDone(step)) {
        return;
    }
    std::string block;
    response.LoadTemplate("SetupPrevNext.tmpl", block);
    block = SetTag(block, "PrevAction", previous);
    block = SetTag(block, "NextAction", next);
    page = SetTag(page, "NextPrev", block);
}
