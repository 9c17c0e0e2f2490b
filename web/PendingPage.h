#pragma once
// An administration page whose own work is not built yet: it has the
// common anatomy (logout, the login check with its users-allowed flag, the
// shared layout with the page's form template, 501 for HEAD) and shows its
// form template without values.

#include "web/Login.h"

#include <string>

class PendingPage : public Login {
public:
    // path without the leading "/"; className names the page in its 501 text.
    PendingPage(std::string path, std::string className, bool usersAllowed);

    Pointer<WebServlet> Clone() override;
    void DoGet(WebRequest& request, WebResponse& response) override;
    void DoPost(WebRequest& request, WebResponse& response) override;
    void DoHead(WebRequest& request, WebResponse& response) override;
    void DoDocument(std::string& page, WebRequest& request, WebResponse& response) override;

private:
    std::string m_className;
};
