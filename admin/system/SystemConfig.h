#pragma once
// The network settings: where the SMTP proxy listens, the MTA it relays
// to and the web server's address; and the JSON actions "get" and "set" of
// a single setting.

#include "admin/system/ShownSettings.h"
#include "database/SettingCheck.h"
#include "web/AdminPage.h"

#include <vector>

class SystemConfig : public AdminPage {
public:
    static constexpr const char* kUpdated = "Successfully updated system configuration";
    static constexpr const char* kFailedAnswer = "{\"remoteActionResponse\":\"failed\"}";
    // Added to a save that moves a listener: the sockets are opened at start.
    static constexpr const char* kAtNextStart =
        ". The new hosts and ports of the proxy and the web server take effect at the next start.";
    static constexpr const char* kNotStored = "The system configuration could not be stored....";

    // Administrator only.
    static constexpr Settings kSettings = {"SystemConfig",          false, false,
                                           "SelectedStyleSettings", false, "Settings->System"};

    SystemConfig() : AdminPage("SystemConfig.srv", kSettings) {}

    Pointer<WebServlet> Clone() override { return MakePointer<SystemConfig>(); }

    // Passwords and keys are never read out through "get".
    static bool IsSecret(const std::string& name);
    // "set" writes only what the administration pages themselves edit.
    static bool IsEditable(const std::string& name);
    // The answer of a "set": a value the setting cannot hold is refused
    // with the reason, as the page refuses it.
    static std::string Set(const std::string& name, const std::string& value);

    // The form's six network fields (the System page's and the wizard's
    // alike), each beside a hidden field with the value it showed; the
    // fields a post changed from that; and their save: the check, then one
    // transaction that stores nothing when another writer changed one of
    // those rows meanwhile. The feedback: the refusal, the row changed, a
    // failure, or success and whether the next start is needed.
    static std::vector<ShownSettings::Field> NetworkFields();
    static ShownSettings::Changes NetworkChanges(const WebRequest& request);
    struct Saved {
        bool stored = false;
        std::string feedback;
    };
    static Saved SaveNetwork(const ShownSettings::Changes& changes, const char* updated);

protected:
    bool HasRemoteActions() const override { return true; }
    void RemoteActions(WebRequest& request, WebResponse& response, const std::string& action) override;
    void PostActions(WebRequest& request, WebResponse& response) override;
    void FillPage(std::string& page, WebRequest& request, WebResponse& response) override;
};
