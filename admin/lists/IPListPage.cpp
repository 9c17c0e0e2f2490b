#include "admin/lists/IPListPage.h"

#include "database/IPListTable.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

namespace {

// Address, description and the delete link.
constexpr int kColumns = 3;

}  // namespace

IPListPage::IPListPage(std::string path, const Settings& settings, std::string listTag)
    : AdminPage(std::move(path), settings), m_listTag(std::move(listTag))
{
}

bool IPListPage::IsValidIPAddress(const std::string& text)
{
    return IPListTable::IsEntry(text);
}

void IPListPage::GetActions(WebRequest& request, WebResponse& /*response*/)
{
    const std::string key = request.GetParameter("Delete", "");
    if (!key.empty()) {
        DeleteItem(key);
    }
}

Login::Question IPListPage::QuestionFor(const std::string& /*action*/, const std::string& value)
{
    int id = 0;
    if (!ReadNumber(value, id)) {
        return {};
    }
    return {"Delete this address from the list?", "Delete"};
}

void IPListPage::DeleteItem(const std::string& key)
{
    int id = 0;
    if (!ReadNumber(key, id)) {
        SetFeedback(kInvalidKey, kError);
        return;
    }
    MakeTable("")->Delete(id);
}

void IPListPage::PostActions(WebRequest& request, WebResponse& /*response*/)
{
    const std::string ip = request.GetParameter("NewIP", "");
    const std::string description = request.GetParameter("Description", "");
    if (RefusesForm(request, {{"NewIP"}, {"Description"}})) {
        return;
    }
    if (ip.empty() || description.empty() || !IsValidIPAddress(ip)) {
        SetFeedback(kInvalidIP, kError);
        return;
    }
    // The database refuses an address or a description listed already.
    if (!MakeTable("")->New(ip, description)) {
        SetFeedback(kNotStored, kError);
        return;
    }
    SetFeedback(kSuccess, kSuccess);
}

void IPListPage::FillPage(std::string& page, WebRequest& /*request*/, WebResponse& response)
{
    DisplayResults(page, response);
}

void IPListPage::DisplayResults(std::string& page, WebResponse& response)
{
    std::string rowTemplate;
    response.LoadTemplate(std::string(GetSettings().className) + "Results.tmpl", rowTemplate);
    page = SetTag(page, m_listTag, RowsOrEmpty(MakeTable(rowTemplate)->Search(), kColumns));
}
