#include "admin/lists/FilterListPage.h"

#include "admin/lists/ListPageText.h"
#include "admin/lists/ListPageView.h"
#include "database/FilterBlackListingTable.h"
#include "database/FilterWhiteListingTable.h"
#include "database/ListRows.h"
#include "framework/WholeNumber.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <algorithm>

namespace {

// Description, value, part of the mail, search type, edit and delete.
constexpr int kColumns = 6;

// Calls work with a table object of the list.
template <class Work>
auto WithTable(FilterListTransfer::List list, Work work)
{
    if (list == FilterListTransfer::List::kWhite) {
        FilterWhiteListingTable table;
        return work(table);
    }
    FilterBlackListingTable table;
    return work(table);
}

struct Shown {
    int id = 0;
    std::string description;
    std::string value;
    std::string headerType;
    std::string searchType;
    int headerTypeId = 0;
    int searchTypeId = 0;
};

// The rules in rule order (their ids).
const ListRows::Shape& ShapeOf(FilterListTransfer::List list)
{
    static const ListRows::Shape kWhite{"filter_white_listing", "filter_white_id", "filter_white_id",
                                        "description, value, email_header_type_id, search_type_id", "description",
                                        "value"};
    static const ListRows::Shape kBlack{"filter_black_listing", "filter_black_id", "filter_black_id",
                                        "description, value, email_header_type_id, search_type_id", "description",
                                        "value"};
    return list == FilterListTransfer::List::kWhite ? kWhite : kBlack;
}

// A row: id, id again (the key), description, value, header type, search type.
Shown ShownOf(const ListRows::Row& row)
{
    Shown rule;
    rule.id = WholeNumber::ReadCount(row.at(0)).value_or(0);
    rule.description = row.at(2);
    rule.value = row.at(3);
    rule.headerTypeId = WholeNumber::ReadInt(row.at(4)).value_or(0);
    rule.searchTypeId = WholeNumber::ReadInt(row.at(5)).value_or(0);
    rule.headerType = FilterListItem::HeaderTypeName(rule.headerTypeId);
    rule.searchType = FilterListItem::SearchTypeName(rule.searchTypeId);
    return rule;
}

// The hidden fields of an edit form, beside the fields they name.
constexpr const char* kShownFields[] = {"ShownDescription", "ShownValue", "ShownEmailHeaderType", "ShownSearchType"};

// A browser posts each line break of a form as CR LF, whatever the page held.
std::string WithLineFeeds(std::string text)
{
    std::erase(text, '\r');
    return text;
}

std::optional<Shown> RuleOf(FilterListTransfer::List list, int id)
{
    const std::optional<ListRows::Row> row = ListRows(ShapeOf(list)).ById(id);
    return row ? std::optional<Shown>(ShownOf(*row)) : std::nullopt;
}

// Whether a rule other than the one of the id holds the description or
// the value.
bool TakenByAnother(FilterListTransfer::List list, int id, const std::string& description, const std::string& value)
{
    ListRows rows(ShapeOf(list));
    return rows.OtherHolding("description", description, id) || rows.OtherHolding("value", value, id);
}

ShownFilterRule AsShown(const Shown& rule)
{
    return {rule.headerTypeId, rule.searchTypeId, rule.description, rule.value};
}

bool Holds(const Shown& rule, const ShownFilterRule& shown)
{
    return rule.description == shown.description && rule.value == shown.value &&
           rule.headerTypeId == shown.emailHeaderTypeId && rule.searchTypeId == shown.searchTypeId;
}

std::string HiddenFields(const ShownFilterRule& rule)
{
    const std::string values[] = {rule.description, rule.value, std::to_string(rule.emailHeaderTypeId),
                                  std::to_string(rule.searchTypeId)};
    std::string html;
    for (size_t field = 0; field < std::size(kShownFields); ++field) {
        html += ListPageText::Hidden(kShownFields[field], values[field]) + "\n";
    }
    return html;
}

std::string ShortValue(const std::string& value)
{
    if (ZarnWebServlet::FirstCharacters(value, FilterListPage::kShownBytes).size() == value.size()) {
        return value;
    }
    return ZarnWebServlet::FirstCharacters(value, FilterListPage::kShownBytes - 2) + "...";
}

}  // namespace

FilterListPage::FilterListPage(std::string path, const Settings& settings, FilterListTransfer::List list,
                               const char* rowsTag)
    : AdminPage(std::move(path), settings), m_list(list), m_rowsTag(rowsTag)
{
}

bool FilterListPage::ReadView(const WebRequest& request)
{
    const std::optional<ListRows::Range> view = ListPageView::Read(request, ShapeOf(m_list));
    if (!view) {
        SetFeedback(kInvalidKey, kError);
        return false;
    }
    m_view = *view;
    return true;
}

void FilterListPage::GetActions(WebRequest& request, WebResponse& response)
{
    if (!ReadView(request)) {
        return;
    }
    const std::string deleted = request.GetParameter("Delete", "");
    m_index = request.GetParameter("Edit", "0");
    if (!deleted.empty()) {
        DeleteShown(request, deleted);
    }
    int index = 0;
    if (!ReadNumber(m_index, index)) {
        SetFeedback(kInvalidKey, kError);
        m_index = "0";
    }
    if (!request.GetParameter("ExportAll", "").empty()) {
        SendExport(response);
    }
}

void FilterListPage::DeleteShown(const WebRequest& request, const std::string& id)
{
    int rule = 0;
    if (!ReadNumber(id, rule)) {
        SetFeedback(kInvalidKey, kError);
        return;
    }
    const std::optional<ShownFilterRule> shown = PostedShown(request);
    if (!shown) {
        return;
    }
    const bool deleted = WithTable(m_list, [&](auto& table) { return table.Delete(rule, *shown); });
    if (!deleted) {
        SetFeedback(ListPageText::DeletedMeanwhile(shown->description), kError);
        return;
    }
    SetFeedback(kDeleted, kSuccess);
}

std::optional<ShownFilterRule> FilterListPage::PostedShown(const WebRequest& request)
{
    for (const char* field : kShownFields) {
        if (LacksFormField(request, {field})) {
            return std::nullopt;
        }
    }
    ShownFilterRule shown{0, 0, request.GetParameter(kShownFields[0], ""), request.GetParameter(kShownFields[1], "")};
    // A type that is no number names no row: the write finds the rule changed.
    (void)ReadNumber(request.GetParameter(kShownFields[2], ""), shown.emailHeaderTypeId);
    (void)ReadNumber(request.GetParameter(kShownFields[3], ""), shown.searchTypeId);
    // The rule the post names: an edit's index, or a confirmed delete's id.
    int id = 0;
    const std::optional<Shown> stored =
        ReadNumber(request.GetParameter("Index", request.GetParameter("Delete", "")), id) ? RuleOf(m_list, id)
                                                                                          : std::nullopt;
    if (stored && WithLineFeeds(stored->value) == WithLineFeeds(shown.value)) {
        shown.value = stored->value;  // the value shown, its line breaks as the browser sent them
    }
    return shown;
}

Login::Question FilterListPage::QuestionFor(const std::string& /*action*/, const std::string& value)
{
    // A view that names no place is refused by the page, unasked.
    const std::optional<ListRows::Range> view = ListPageView::Read(*m_request, ShapeOf(m_list));
    if (!view) {
        return {};
    }
    int id = 0;
    const std::optional<Shown> rule = ReadNumber(value, id) ? RuleOf(m_list, id) : std::nullopt;
    if (!rule) {
        return {};
    }
    const ShownFilterRule shown = AsShown(*rule);
    Question question{"Delete the filter " + rule->description + "?",
                      "Delete",
                      {{kShownFields[0], shown.description},
                       {kShownFields[1], shown.value},
                       {kShownFields[2], std::to_string(shown.emailHeaderTypeId)},
                       {kShownFields[3], std::to_string(shown.searchTypeId)}}};
    // The answer shows the part of the list the question was asked on.
    for (auto& parameter : ListPageView::Parameters(*view)) {
        question.fields.push_back(std::move(parameter));
    }
    return question;
}

void FilterListPage::SendExport(WebResponse& response)
{
    const FilterListTransfer transfer(m_list);
    response.SendAttachment(transfer.ExportXml(), transfer.FileName());
}

ListImportResult FilterListPage::ImportXml(std::string upload)
{
    return FilterListTransfer(m_list).ImportXml(std::move(upload));
}

namespace {

// The rule form's fields and the header and search types it offers.
const std::vector<ZarnWebServlet::FormField> kFormFields = {
    {"Description"}, {"Value"}, {"EmailHeaderType", {"1", "2", "3", "4", "5", "6"}}, {"SearchType", {"1", "2"}},
    {"Index"},
};

}  // namespace

void FilterListPage::PostActions(WebRequest& request, WebResponse& /*response*/)
{
    if (!ReadView(request)) {
        return;
    }
    m_description = request.GetParameter("Description", "");
    m_value = request.GetParameter("Value", "");
    m_emailHeaderType = request.GetParameter("EmailHeaderType", "1");
    m_searchType = request.GetParameter("SearchType", "1");
    m_index = request.GetParameter("Index", "0");
    const std::string_view upload = request.GetParameterView("FileData");
    // A rule is checked as the form's, whatever else the post carries.
    const bool storesRule = !m_description.empty() && !m_value.empty();
    if ((storesRule || !request.HasParameter("FileData")) && RefusesForm(request, kFormFields)) {
        return;  // the form keeps what was posted, to be mended
    }
    int id = 0;
    if (storesRule && ReadNumber(m_index, id) && id != 0) {
        // An edit carries the rule its form showed.
        m_shown = PostedShown(request);
        if (!m_shown) {
            return;
        }
    }
    if (!m_description.empty() && !m_value.empty()) {
        if (!Store()) {
            return;  // the form keeps what was typed, to be mended
        }
    } else if (!upload.empty()) {
        const ListImportResult result = ImportXml(request.TakeParameter("FileData"));
        SetFeedbackHtml(ListPageText::ImportFeedbackHtml(result, kImported),
                          result.Failed() || result.Stopped() ? kError : kSuccess);
    } else {
        SetFeedback(kEmptyField, kError);
    }
    m_description.clear();
    m_value.clear();
    m_emailHeaderType = "1";
    m_searchType = "1";
    m_index = "0";
    m_shown.reset();
}

bool FilterListPage::Store()
{
    int id = 0;
    int headerType = 0;
    int searchType = 0;
    if (!ReadNumber(m_index, id)) {
        SetFeedback(kInvalidKey, kError);
        return false;
    }
    if (!ReadNumber(m_emailHeaderType, headerType) || !ReadNumber(m_searchType, searchType)) {
        SetFeedback(kInvalidType, kError);
        return false;
    }
    const std::string patternError = FilterWhiteListingTable::CheckValue(searchType, m_value);
    if (!patternError.empty()) {
        SetFeedback(kInvalidPattern + patternError, kError);
        return false;
    }
    if (TakenByAnother(m_list, id, m_description, m_value)) {
        SetFeedback(kTaken, kError);
        return false;
    }
    if (id != 0) {
        const bool updated = WithTable(m_list, [&](auto& table) {
            return table.Update(headerType, searchType, m_description, m_value, id, *m_shown);
        });
        if (updated) {
            SetFeedback(kUpdated, kSuccess);
        } else if (const std::optional<Shown> stored = RuleOf(m_list, id); !stored || !Holds(*stored, *m_shown)) {
            SetFeedback(ListPageText::ChangedMeanwhile(m_shown->description), kError);
            // The form is drawn again from what is stored.
            m_description.clear();
            m_value.clear();
            m_shown.reset();
            m_index = stored ? std::to_string(id) : "0";
            return false;
        } else {
            SetFeedback(kNotStored, kError);
        }
        return true;
    }
    WithTable(m_list, [&](auto& table) { table.New(headerType, searchType, m_description, m_value); });
    // The rule is stored when the row of its description holds all of it.
    const std::optional<int> stored = ListRows(ShapeOf(m_list)).OtherHolding("description", m_description, 0);
    if (const std::optional<Shown> rule = stored ? RuleOf(m_list, *stored) : std::nullopt;
        rule && rule->value == m_value && rule->headerTypeId == headerType && rule->searchTypeId == searchType) {
        SetFeedback(kAdded, kSuccess);
        m_focus = std::to_string(rule->id);
        return true;
    }
    SetFeedback(kNotStored, kError);
    return true;
}

void FilterListPage::FillPage(std::string& page, WebRequest& /*request*/, WebResponse& response)
{
    page = SetTag(page, "Index", ListPageText::Html(m_index));
    std::string buttonTitle = "Add filter";
    std::string description = m_description;
    std::string value = m_value;
    std::string headerType = m_emailHeaderType;
    std::string searchType = m_searchType;
    std::optional<ShownFilterRule> shown = m_shown;
    int id = 0;
    if (description.empty() && ReadNumber(m_index, id) && id > 0) {
        if (const std::optional<Shown> rule = RuleOf(m_list, id)) {
            buttonTitle = "Change Filter";
            description = rule->description;
            value = rule->value;
            headerType = std::to_string(rule->headerTypeId);
            searchType = std::to_string(rule->searchTypeId);
            shown = AsShown(*rule);
        }
    } else if (!description.empty() && ReadNumber(m_index, id) && id != 0) {
        buttonTitle = "Change Filter";
    }
    page = SetTag(page, "ButtonTitle", buttonTitle);
    page = SetTag(page, "ShownFields", shown ? HiddenFields(*shown) : "");
    page = SetTag(page, "Description", ListPageText::Html(description));
    page = SetTag(page, "Value", ListPageText::Html(value));
    int headerChoice = 0;
    int searchChoice = 0;
    if (ReadNumber(headerType, headerChoice)) {
        page = SetTag(page, "Selected" + std::to_string(headerChoice - 1), "selected");
    }
    if (ReadNumber(searchType, searchChoice)) {
        page = SetTag(page, "Checked" + std::to_string(searchChoice - 1), "checked");
    }
    DisplayResults(response, page);
}

void FilterListPage::DisplayResults(WebResponse& response, std::string& page)
{
    std::string rowTemplate;
    response.LoadTemplate(std::string(GetSettings().className) + "Results.tmpl", rowTemplate);
    const std::string path = "/" + m_path;
    const auto makeRender = [&](const ListRows::Range& shown) -> ListPageView::Render {
        m_rowCounter = 0;
        return [&, view = ListPageView::Query(shown)](const ListRows::Row& row) {
            const Shown rule = ShownOf(row);
            const std::string id = std::to_string(rule.id);
            std::string html = SetTag(rowTemplate, "DeleteID", id);
            html = SetTag(html, "EditID", id);
            html = SetTag(html, "Description", ListPageText::Html(rule.description));
            html = SetTag(html, "ValueTitle", ListPageText::Html(rule.value));
            html = SetTag(html, "Value", ListPageText::Html(ShortValue(rule.value)));
            html = SetTag(html, "EmailHeaderType", rule.headerType);
            html = SetTag(html, "SearchType", rule.searchType);
            html = SetAllTags(html, "View", view);
            ++m_rowCounter;
            return SetTag(html, "RowHighlight", m_rowCounter % 2 == 1 ? "Gray" : "");
        };
    };
    const ListPageView::Drawn drawn =
        ListPageView(ShapeOf(m_list), {path.c_str(), "filters", false}).Draw(m_view, makeRender, m_focus);
    page = SetTag(page, "ViewFields", ListPageView::Fields(drawn.shown));
    page = SetTag(page, "ListNavigation", drawn.navigation);
    page = SetTag(page, "ListPager", drawn.pager);
    page = SetTag(page, m_rowsTag, RowsOrEmpty(drawn.rows, kColumns));
}
