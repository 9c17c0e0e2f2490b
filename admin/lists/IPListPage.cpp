#include "admin/lists/IPListPage.h"

#include "admin/lists/ListPageText.h"
#include "admin/lists/ListPageView.h"
#include "database/IPListTable.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

namespace {

// Address, description and the delete link.
constexpr int kColumns = 3;
// The fields of the delete question that carry the address and the
// description it named.
constexpr const char* kDeleteShown = "ShownDelete";
constexpr const char* kDeleteShownDescription = "ShownDeleteDescription";

}  // namespace

IPListPage::IPListPage(std::string path, const Settings& settings, std::string listTag,
                       const ListRows::Shape& shape)
    : AdminPage(std::move(path), settings), m_listTag(std::move(listTag)), m_shape(shape)
{
}

bool IPListPage::IsValidIPAddress(const std::string& text)
{
    return IPListTable::IsEntry(text);
}

bool IPListPage::ReadView(const WebRequest& request)
{
    const std::optional<ListRows::Range> view = ListPageView::Read(request, m_shape);
    if (!view) {
        SetFeedback(kInvalidKey, kError);
        return false;
    }
    m_view = *view;
    return true;
}

void IPListPage::GetActions(WebRequest& request, WebResponse& /*response*/)
{
    if (!ReadView(request)) {
        return;
    }
    const std::string key = request.GetParameter("Delete", "");
    if (!key.empty()) {
        DeleteItem(request, key);
    }
}

Login::Question IPListPage::QuestionFor(const std::string& /*action*/, const std::string& value)
{
    // A view that names no place is refused by the page, unasked.
    const std::optional<ListRows::Range> view = ListPageView::Read(*m_request, m_shape);
    if (!view) {
        return {};
    }
    int id = 0;
    const std::optional<ListRows::Row> entry = ReadNumber(value, id) ? ListRows(m_shape).ById(id) : std::nullopt;
    if (!entry) {
        return {};
    }
    // Row: id, description, address.
    const std::string& description = entry->at(1);
    const std::string& ip = entry->at(2);
    Question question{"Delete " + ip + " (" + description + ") from the list?",
                      "Delete",
                      {{kDeleteShown, ip}, {kDeleteShownDescription, description}}};
    // The answer shows the part of the list the question was asked on.
    for (auto& parameter : ListPageView::Parameters(*view)) {
        question.fields.push_back(std::move(parameter));
    }
    return question;
}

void IPListPage::DeleteItem(const WebRequest& request, const std::string& key)
{
    int id = 0;
    if (!ReadNumber(key, id)) {
        SetFeedback(kInvalidKey, kError);
        return;
    }
    if (LacksFormField(request, {kDeleteShown, kDeleteShownDescription})) {
        return;
    }
    const std::string shown = request.GetParameter(kDeleteShown, "");
    const std::string description = request.GetParameter(kDeleteShownDescription, "");
    if (!MakeTable("")->Delete(id, shown, description)) {
        SetFeedback(ListPageText::DeletedMeanwhile(shown + " (" + description + ")"), kError);
    }
}

void IPListPage::PostActions(WebRequest& request, WebResponse& /*response*/)
{
    if (!ReadView(request)) {
        return;
    }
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
    m_focus = description;
}

void IPListPage::FillPage(std::string& page, WebRequest& /*request*/, WebResponse& response)
{
    DisplayResults(page, response);
}

void IPListPage::DisplayResults(std::string& page, WebResponse& response)
{
    std::string rowTemplate;
    response.LoadTemplate(std::string(GetSettings().className) + "Results.tmpl", rowTemplate);
    const std::string path = "/" + m_path;
    const auto makeRender = [&](const ListRows::Range& shown) -> ListPageView::Render {
        m_rowCounter = 0;
        return [&, view = ListPageView::Query(shown)](const ListRows::Row& row) {
            // Row: id, description, address.
            ++m_rowCounter;
            return ZarnDatabase::FillRow(rowTemplate, {{"IP", row.at(2)},
                                                       {"Description", row.at(1)},
                                                       {"IPLink", row.at(0), ZarnDatabase::FieldKind::kMarkup},
                                                       {"View", view, ZarnDatabase::FieldKind::kMarkup},
                                                       {"RowHighlight", m_rowCounter % 2 == 1 ? "Gray" : "",
                                                        ZarnDatabase::FieldKind::kMarkup}});
        };
    };
    const ListPageView::Drawn drawn =
        ListPageView(m_shape, {path.c_str(), "entries", false}).Draw(m_view, makeRender, m_focus);
    page = SetTag(page, "ViewFields", ListPageView::Fields(drawn.shown));
    page = SetTag(page, "ListNavigation", drawn.navigation);
    page = SetTag(page, "ListPager", drawn.pager);
    page = SetTag(page, m_listTag, RowsOrEmpty(drawn.rows, kColumns));
}
