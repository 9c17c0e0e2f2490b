#include "admin/system/SetupStart.h"

#include "web/LoginToken.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

void SetupStart::FillPage(std::string& page, WebRequest& request, WebResponse& response)
{
    if (GetAccess() != Access::kSetupCode || HasShownSetupCode()) {
        page = SetTag(page, "SetupCodeForm", "");
        return;
    }
    LoadInto(page, response, "SetupCodeForm.tmpl", "SetupCodeForm");
    // A browser without a session has no session token yet.
    page = SetTag(page, "SetupCodeToken", LoginToken::Issue(request.GetPeerAddress()));
}
