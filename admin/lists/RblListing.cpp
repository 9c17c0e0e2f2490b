#include "admin/lists/RblListing.h"

#include "admin/lists/ListPageText.h"
#include "database/RblListingTable.h"
#include "framework/WholeNumber.h"
#include "mail/DomainName.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

namespace {

constexpr AdminPage::Settings kSettings{"RblListing", false, false, "SelectedStyleSFilters", false,
                                        "Lists->Block lists"};
// Zone, kind, state and the delete link.
constexpr int kColumns = 4;

// A row stored as the value (what the page's links carry), or, with
// inForm, a row whose value has the zone's one form: rows stored before
// the one form keep theirs.
bool IsListed(const std::string& zone, bool inForm = false)
{
    SqlRows rows;
    RblListingTable().All(rows);
    for (const SqlRow& row : rows) {
        const std::string value = RblListing::GetColumn(row, "value");
        if (value == zone || (inForm && DomainName::Comparison(value) == zone)) {
            return true;
        }
    }
    return false;
}

}  // namespace

RblListing::RblListing() : AdminPage("RblListing.srv", kSettings)
{
}

Pointer<WebServlet> RblListing::Clone()
{
    return MakePointer<RblListing>();
}

std::string RblListing::GetColumn(const SqlRow& row, const std::string& name)
{
    for (const auto& [column, value] : row) {
        if (column == name) {
            return value;
        }
    }
    return {};
}

int RblListing::GetColumnInt(const SqlRow& row, int defaultValue, const std::string& name)
{
    int value = 0;
    return ReadNumber(GetColumn(row, name), value) ? value : defaultValue;
}

void RblListing::GetActions(WebRequest& request, WebResponse& /*response*/)
{
    const std::string zone = request.GetParameter("Delete", "");
    const std::string switched = request.GetParameter("ActiveStateLink", "");
    if (!zone.empty()) {
        DeleteRbl(zone);
        return;
    }
    if (switched.empty()) {
        return;
    }
    // The list sends the state it showed; the zone gets the other one.
    const std::optional<int> shown = WholeNumber::ReadCount(request.GetParameter("ActiveState", "0"));
    if (!shown) {
        SetFeedback(kInvalidState, kError);
        return;
    }
    ToggleActive(switched, *shown == 0 ? 1 : 0);
}

Login::Question RblListing::QuestionFor(const std::string& /*action*/, const std::string& value)
{
    if (!IsListed(value)) {
        return {};
    }
    return {"Delete the block list " + value + "?", "Delete"};
}

void RblListing::DeleteRbl(const std::string& zone)
{
    RblListingTable().Delete(zone);
}

void RblListing::ToggleActive(const std::string& zone, int active)
{
    RblListingTable().UpdateActiveState(zone, active);
}

void RblListing::PostActions(WebRequest& request, WebResponse& /*response*/)
{
    const std::string zone = request.GetParameter("NewAddress", "");
    if (RefusesForm(request, {{"NewAddress"}, {"RblType", {"0", "1"}}})) {
        return;
    }
    int type = 0;
    if (!ReadNumber(request.GetParameter("RblType", "0"), type)) {
        SetFeedback(kInvalidType, kError);
        return;
    }
    if (zone.empty()) {
        return;
    }
    const std::optional<std::string> form = RblListingTable::ZoneOf(zone);
    if (!form) {
        SetFeedback(kInvalidZone, kError);
        return;
    }
    if (IsListed(*form, true)) {
        SetFeedback(kAlreadyListed, kError);
        return;
    }
    RblListingTable().New(*form, type);
    const bool stored = IsListed(*form);
    SetFeedback(stored ? kSuccess : kNotStored, stored ? kSuccess : kError);
}

void RblListing::FillPage(std::string& page, WebRequest& /*request*/, WebResponse& response)
{
    DisplayResults(response, page);
}

void RblListing::DisplayResults(WebResponse& response, std::string& page)
{
    std::string rowTemplate;
    response.LoadTemplate("RblListingResults.tmpl", rowTemplate);
    SqlRows zones;
    RblListingTable().All(zones);
    std::string rows;
    for (const SqlRow& zone : zones) {
        const std::string name = GetColumn(zone, "value");
        const int type = GetColumnInt(zone, 0, "type");
        const int active = GetColumnInt(zone, 1, "active");
        std::string row = SetTag(rowTemplate, "Address", ListPageText::Html(name));
        row = SetTag(row, "Type", type == 0 ? "IP" : "URL");
        row = SetAllTags(row, "AddressLink", ListPageText::Link(name));
        row = SetTag(row, "ActiveStateLabel", active == 1 ? kActiveLabel : kInactiveLabel);
        row = SetTag(row, "ActiveState", active != 0 ? "1" : "0");
        ++m_rowCounter;
        row = SetTag(row, "RowHighlight", m_rowCounter % 2 == 1 ? "Gray" : "");
        rows += row;
    }
    page = SetTag(page, "AllRblListings", RowsOrEmpty(rows, kColumns));
}
