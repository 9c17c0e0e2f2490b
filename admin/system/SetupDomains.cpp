#include "admin/system/SetupDomains.h"

#include "admin/system/DeleteDomain.h"
#include "database/DomainTable.h"
#include "database/ListValueCheck.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/SystemStatus.h"
#include "framework/WholeNumber.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

namespace {

constexpr const char* kDelete = "Delete";
// The field of the delete question that carries the domain it named.
constexpr const char* kDeleteShown = "ShownDelete";
// The domain and its delete link.
constexpr int kColumns = 2;
constexpr const char* kAlreadyListed = "Failed. The domain is listed already";
constexpr const char* kNotStored = "Failed. The domain could not be stored";

}  // namespace

void SetupDomains::GetActions(WebRequest& request, WebResponse& /*response*/)
{
    // Only the answer to the question deletes: a link whose value names no
    // domain asked nothing and does nothing.
    if (!IsConfirmedPost(request, {kDelete})) {
        return;
    }
    const std::optional<int> id = WholeNumber::ReadId(request.GetParameter(kDelete, ""));
    if (!id || LacksFormField(request, {kDeleteShown})) {
        return;
    }
    const std::string shown = request.GetParameter(kDeleteShown, "");
    if (!DeleteDomain(*id, shown)) {
        m_feedbackMessage = StringFormat(kDeletedMeanwhile, shown.c_str()).ToString();
        m_feedbackMessageType = "Error";
    }
}

void SetupDomains::PostActions(WebRequest& request, WebResponse& /*response*/)
{
    const std::string domain = request.GetParameter("NewDomain", "");
    m_feedbackMessage = "Invalid domain must contain the following charactors a-z0-9.@+-_";
    m_feedbackMessageType = "Error";
    // The local domains' own check; stored in the one form the relay check
    // compares.
    if (ListValueCheck::Check(ListValueCheck::List::kDomains, domain) != ListValueCheck::Verdict::kTaken) {
        return;
    }
    const std::string stored = ListValueCheck::StoredForm(ListValueCheck::List::kDomains, domain);
    // Asked first: a second insert would only fail in the database.
    if (DomainTable().Find(stored) != 0) {
        m_feedbackMessage = kAlreadyListed;
        return;
    }
    if (!DomainTable().New(stored)) {
        m_feedbackMessage = kNotStored;
        return;
    }
    m_feedbackMessageType = "Success";
    m_feedbackMessage = "Success";
    SetSystemStatus(0, " ok...");
    SetSessionValue("SetupDomains", kDone);
}

Login::Question SetupDomains::QuestionFor(const std::string& /*action*/, const std::string& value)
{
    const auto domains = DomainTable().Ids();
    const std::optional<int> id = WholeNumber::ReadId(value);
    const auto found = id ? domains.find(*id) : domains.end();
    if (found == domains.end()) {
        return {};
    }
    return {"Delete the local domain " + found->second + "?", "Delete", {{kDeleteShown, found->second}}};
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
    for (const auto& [id, domain] : DomainTable().Ids()) {
        rows += SetTag(row, "Domain", WebResponse::EscapeHtml(domain));
        rows = SetAllTags(rows, "DomainLink", std::to_string(id));
        ++m_rowCounter;
        rows = SetTag(rows, "RowHighlight", m_rowCounter % 2 == 1 ? "Gray" : "");
    }
    page = SetTag(page, "AllDomains", RowsOrEmpty(rows, kColumns));
}
