#pragma once
// The network settings: where the SMTP proxy listens, the MTA it relays
// to and the web server's address; and the JSON actions "get" and "set" of
// a single setting.

#include "web/Login.h"

class SystemConfig : public Login {
public:
    static constexpr const char* kUpdated = "Successfully updated system configuration";
    static constexpr const char* kFailedAnswer = "{\"remoteActionResponse\":\"failed\"}";

    SystemConfig() : Login("SystemConfig.srv", false, "Settings->System") {}

    Pointer<WebServlet> Clone() override { return MakePointer<SystemConfig>(); }
    void DoRemoteAction(WebRequest& request, WebResponse& response, const std::string& action) override;
    void DoGet(WebRequest& request, WebResponse& response) override;
    void DoPost(WebRequest& request, WebResponse& response) override;
    void DoHead(WebRequest& request, WebResponse& response) override;
    void DoDocument(std::string& page, WebRequest& request, WebResponse& response) override;

    // Passwords and keys are never read out through "get".
    static bool IsSecret(const std::string& name);
    // "set" writes only what the administration pages themselves edit.
    static bool IsEditable(const std::string& name);
};
