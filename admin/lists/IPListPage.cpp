#include "admin/lists/IPListPage.h"

#include "admin/lists/ListPageText.h"
#include "database/IPListTable.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

namespace {

// Address, description and the delete link.
constexpr int kColumns = 3;
// The field of the delete question that carries the address it named.
constexpr const char* kDeleteShown = "ShownDelete";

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
        DeleteItem(request, key);
    }
}

Login::Question IPListPage::QuestionFor(const std::string& /*action*/, const std::string& value)
{
    int id = 0;
    const std::optional<std::string> ip = ReadNumber(value, id) ? MakeTable("")->EntryOf(id) : std::nullopt;
    if (!ip) {
        return {};
    }
    return {"Delete " + *ip + " from the list?", "Delete", {{kDeleteShown, *ip}}};
}

void IPListPage::DeleteItem(const WebRequest& request, const std::string& key)
{
    int id = 0;
    if (!ReadNumber(key, id)) {
        SetFeedback(kInvalidKey, kError);
        return;
    }
    if (LacksFormField(request, {kDeleteShown})) {
        return;
    }
    const std::string shown = request.GetParameter(kDeleteShown, "");
    if (!MakeTable("")->Delete(id, shown)) {
        SetFeedback(ListPageText::DeletedMeanwhile(shown), kError);
    }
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
    // The database refuses an address or a description listed already. A
    // refusal is no failure when the entry asked for is stored all the same
    // (the same post sent again, or the same entry added from another page
    // at once): what the file holds decides, as on the other list pages.
    const std::unique_ptr<IPListTable> table = MakeTable("");
    if (!table->New(ip, description) && !table->Holds(ip, description)) {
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
