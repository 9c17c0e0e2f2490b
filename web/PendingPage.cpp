#include "web/PendingPage.h"

#include "web/WebRequest.h"
#include "web/WebResponse.h"

namespace {

constexpr int kNotImplemented = 501;

}  // namespace

PendingPage::PendingPage(std::string path, std::string className, bool usersAllowed)
    : Login(std::move(path), usersAllowed), m_className(std::move(className))
{
}

Pointer<WebServlet> PendingPage::Clone()
{
    return MakePointer<PendingPage>(m_path, m_className, m_usersAllowed);
}

void PendingPage::DoGet(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    if (AnswerLoginInstead(request, response, m_usersAllowed)) {
        return;
    }
    SendDocument(request, response);
}

void PendingPage::DoPost(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    if (!IsLoggedIn(m_usersAllowed)) {
        Login::DoPost(request, response);
        return;
    }
    SendDocument(request, response);
}

void PendingPage::DoHead(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    response.SendError(kNotImplemented, "This method (" + m_className + "::DoHead) is not yet implemented.");
}

void PendingPage::DoDocument(std::string& page, WebRequest& request, WebResponse& response)
{
    BuildLayout(page, request, response, "");
    LoadInto(page, response, m_className + "Form.tmpl", "MainForm");
    page = SetTag(page, "FeedbackMessage", WebResponse::EscapeHtml(m_feedbackMessage));
    page = SetTag(page, "FeedbackMessageType", m_feedbackMessageType);
}
