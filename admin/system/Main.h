#pragma once
// The administrator's start page: its own frame with a fixed form. A post
// to it is always a login attempt.

#include "web/Login.h"

class Main : public Login {
public:
    Main() : Login("Main.srv", false, "Status->Start") {}

    Pointer<WebServlet> Clone() override;
    void DoGet(WebRequest& request, WebResponse& response) override;
    void DoPost(WebRequest& request, WebResponse& response) override;
    void DoHead(WebRequest& request, WebResponse& response) override;
    void DoDocument(std::string& page, WebRequest& request, WebResponse& response) override;
};
