#pragma once
// The servlet handler with the set-up wizard's gate: while the wizard is
// switched on (use_setup_wizard 1) and not complete (the database setting
// SetupWizardComplete is not "yes"), every page outside the wizard is
// answered by the wizard's first page, under the path that was asked for.
// Paths that contain "Setup" are always served as asked. Each request first
// takes the settings, list rows and users another writer stored into the
// copies the pages read (ConfigureTable::Refresh,
// ListChangeWatch::LookAndPublish).
//
// Safe from every connection thread at once.

#include "web/WebDynamicContentHandler.h"

#include <string>

class ZarnWebDynamicContentHandler : public WebDynamicContentHandler {
public:
    static constexpr const char* kWizardStart = "/SetupStart.srv";

    Pointer<WebServlet> GetServlet(const std::string& path) override;
    // The path to serve for the path asked for.
    static std::string CheckSetupWizard(const std::string& path);
    // Switched on and not complete: the wizard's pages are open to the
    // holder of the set-up code; otherwise they need the administrator.
    static bool IsSetupWizardOpen();
};
