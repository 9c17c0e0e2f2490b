#include "admin/system/SetupDomains.h"

#include "admin/system/DeleteDomain.h"
#include "database/DomainTable.h"
#include "framework/StringUtils.h"
#include "framework/SystemStatus.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

void SetupDomains::OnWizardGet(WebRequest& request, WebResponse& response)
{
    const bool unverified = DropUnverifiedActions(request, {"Delete"});
    const std::string id = request.GetParameter("Delete", "");
    if (!id.empty()) {
        DeleteDomain(id);
    }
    if (unverified) {
        SetNotVerified();
    }
    SendDocument(request, response);
}

void SetupDomains::OnWizardPost(WebRequest& request, WebResponse& response)
{
    const std::string domain = request.GetParameter("NewDomain", "");
    m_feedbackMessage = "Invalid domain must contain the following charactors a-z0-9.@+-_";
    m_feedbackMessageType = "Error";
    if (!domain.empty() && IsValidEmail(domain)) {
        m_feedbackMessageType = "Success";
        m_feedbackMessage = "Success";
        DomainTable().New(ToLower(domain));
        SetSystemStatus(0, " ok...");
        SetSessionValue("SetupDomains", kDone);
    }
    SendDocument(request, response);
}

void SetupDomains::FillPage(std::string& page, WebRequest& request, WebResponse& response)
{
    (void)request;
    AddPrevNext(page, response, "SetupDomains", "SetupAdmin.srv", "SetupConfigure.srv");
    DisplayResults(response, page);
}

void SetupDomains::DisplayResults(WebResponse& response, std::string& page)
{
    std::string row;
    response.LoadTemplate("SetupDomainsResults.tmpl", row);
    std::string rows;
    for (const auto& [id, domain] : DomainTable().List()) {
        rows += SetTag(row, "Domain", WebResponse::EscapeHtml(domain));
        rows = SetAllTags(rows, "DomainLink", std::to_string(id));
        ++m_rowCounter;
        rows = SetTag(rows, "RowHighlight", m_rowCounter % 2 == 1 ? "Gray" : "");
    }
    page = SetTag(page, "AllDomains", rows);
}
