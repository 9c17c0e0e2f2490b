#pragma once
// A page of the set-up wizard whose own work is not built yet: the shared
// layout with the page's form template, without a login check, as every
// wizard page has.

#include "web/ZarnWebServlet.h"

#include <string>

class PendingSetupPage : public ZarnWebServlet {
public:
    PendingSetupPage(std::string path, std::string className);

    Pointer<WebServlet> Clone() override;
    void DoGet(WebRequest& request, WebResponse& response) override;
    void DoPost(WebRequest& request, WebResponse& response) override;
    void DoDocument(std::string& page, WebRequest& request, WebResponse& response) override;

private:
    std::string m_className;
};
