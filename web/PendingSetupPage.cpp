#include "web/PendingSetupPage.h"

#include "web/WebResponse.h"

PendingSetupPage::PendingSetupPage(std::string path, std::string className)
    : ZarnWebServlet(std::move(path)), m_className(std::move(className))
{
}

Pointer<WebServlet> PendingSetupPage::Clone()
{
    return MakePointer<PendingSetupPage>(m_path, m_className);
}

void PendingSetupPage::DoGet(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    std::string page;
    DoDocument(page, request, response);
    response.Send(page, true);
}

void PendingSetupPage::DoPost(WebRequest& request, WebResponse& response)
{
    DoGet(request, response);
}

void PendingSetupPage::DoDocument(std::string& page, WebRequest& request, WebResponse& response)
{
    BuildLayout(page, request, response, "");
    LoadInto(page, response, m_className + "Form.tmpl", "MainForm");
}
