/*
 * Serves a page whose form comes from a template: a GET passes the login check before the document
 * is sent, a POST goes straight to Login, and a HEAD is answered with 501.
 */
#include "admin/system/Main.h"

#include "web/WebRequest.h"
#include "web/WebResponse.h"

namespace {

constexpr int kNotImplemented = 501;

}  // namespace

Pointer<WebServlet> Main::Clone()
{
    return MakePointer<Main>();
}

void Main::DoGet(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    if (AnswerLoginInstead(request, response, m_usersAllowed)) {
        return;
    }
    SendDocument(request, response);
}

void Main::DoPost(WebRequest& request, WebResponse& response)
{
    Login::DoPost(request, response);
}

void Main::DoHead(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    response.SendError(kNotImplemented, "This method (Main::DoHead) is not yet implemented.");
}

void Main::DoDocument(std::string& page, WebRequest& request, WebResponse& response)
{
    // The order matters: the frame is loaded first, the layout and form go into it, and the
    // feedback is set last so that placeholders brought in by the form are reached as well.
    response.LoadTemplate("Main.tmpl", page);
    BuildLayout(page, request, response, "");
    LoadInto(page, response, "MainForm.tmpl",
             "MainForm");  // Only a refused link (a logout without its token) sets one.
    page = SetTag(page, "FeedbackMessage", WebResponse::EscapeHtml(m_feedbackMessage));
    page = SetTag(page, "FeedbackMessageType", m_feedbackMessageType);
}
