#include "admin/lists/FilterListPage.h"

#include "admin/lists/ListPageText.h"
#include "database/FilterBlackListingTable.h"
#include "database/FilterWhiteListingTable.h"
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

std::vector<Shown> Rules(FilterListTransfer::List list)
{
    return WithTable(list, [](auto& table) {
        std::vector<Shown> rules;
        for (const auto& rule : table.List()) {
            rules.push_back({rule->GetId(), rule->GetDescription(), rule->GetValue(), rule->GetEmailHeaderTypeName(),
                             rule->GetSearchTypeName(), rule->GetEmailHeaderTypeId(), rule->GetSearchTypeId()});
        }
        return rules;
    });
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

void FilterListPage::GetActions(WebRequest& request, WebResponse& response)
{
    const std::string deleted = request.GetParameter("Delete", "");
    m_index = request.GetParameter("Edit", "0");
    if (!deleted.empty()) {
        int id = 0;
        const std::vector<Shown> rules = Rules(m_list);
        const bool listed = ReadNumber(deleted, id) && std::any_of(rules.begin(), rules.end(), [id](const Shown& rule) {
                                return rule.id == id;
                            });
        // An id of no rule deleted nothing: no success to report.
        if (listed) {
            DeleteItem(id);
            SetFeedback(kDeleted, kSuccess);
        } else {
            SetFeedback(kInvalidKey, kError);
        }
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

Login::Question FilterListPage::QuestionFor(const std::string& /*action*/, const std::string& value)
{
    int id = 0;
    if (ReadNumber(value, id)) {
        for (const Shown& rule : Rules(m_list)) {
            if (rule.id == id) {
                return {"Delete the filter " + rule.description + "?", "Delete"};
            }
        }
    }
    return {};
}

void FilterListPage::DeleteItem(int id)
{
    WithTable(m_list, [id](auto& table) { table.Delete(id); });
}

void FilterListPage::SendExport(WebResponse& response)
{
    const FilterListTransfer transfer(m_list);
    response.SendAttachment(transfer.ExportXml(), transfer.FileName());
}

ListImportResult FilterListPage::ImportXml(const std::string& upload)
{
    return FilterListTransfer(m_list).ImportXml(upload);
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
    m_description = request.GetParameter("Description", "");
    m_value = request.GetParameter("Value", "");
    m_emailHeaderType = request.GetParameter("EmailHeaderType", "1");
    m_searchType = request.GetParameter("SearchType", "1");
    m_index = request.GetParameter("Index", "0");
    const std::string upload = request.GetParameter("FileData", "");
    // A rule is checked as the form's, whatever else the post carries.
    const bool storesRule = !m_description.empty() && !m_value.empty();
    if ((storesRule || !request.HasParameter("FileData")) && RefusesForm(request, kFormFields)) {
        return;  // the form keeps what was posted, to be mended
    }
    if (!m_description.empty() && !m_value.empty()) {
        if (!Store()) {
            return;  // the form keeps what was typed, to be mended
        }
    } else if (!upload.empty()) {
        const ListImportResult result = ImportXml(upload);
        SetFeedbackHtml(ListPageText::Html(ListPageText::ImportFeedback(result, kImported)),
                          result.Failed() ? kError : kSuccess);
    } else {
        SetFeedback(kEmptyField, kError);
    }
    m_description.clear();
    m_value.clear();
    m_emailHeaderType = "1";
    m_searchType = "1";
    m_index = "0";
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
    for (const Shown& rule : Rules(m_list)) {
        if (rule.id != id && (rule.description == m_description || rule.value == m_value)) {
            SetFeedback(kTaken, kError);
            return false;
        }
    }
    WithTable(m_list, [&](auto& table) {
        if (id == 0) {
            table.New(headerType, searchType, m_description, m_value);
        } else {
            table.Update(headerType, searchType, m_description, m_value, id);
        }
    });
    for (const Shown& rule : Rules(m_list)) {
        if ((id == 0 || rule.id == id) && rule.description == m_description && rule.value == m_value &&
            rule.headerTypeId == headerType && rule.searchTypeId == searchType) {
            SetFeedback(id == 0 ? kAdded : kUpdated, kSuccess);
            return true;
        }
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
    int id = 0;
    if (description.empty() && ReadNumber(m_index, id) && id > 0) {
        for (const Shown& rule : Rules(m_list)) {
            if (rule.id == id) {
                buttonTitle = "Change Filter";
                description = rule.description;
                value = rule.value;
                headerType = std::to_string(rule.headerTypeId);
                searchType = std::to_string(rule.searchTypeId);
                break;
            }
        }
    } else if (!description.empty() && ReadNumber(m_index, id) && id != 0) {
        buttonTitle = "Change Filter";
    }
    page = SetTag(page, "ButtonTitle", buttonTitle);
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
    std::string rows;
    for (const Shown& rule : Rules(m_list)) {
        const std::string id = std::to_string(rule.id);
        std::string row = SetTag(rowTemplate, "DeleteID", id);
        row = SetTag(row, "EditID", id);
        row = SetTag(row, "Description", ListPageText::Html(rule.description));
        row = SetTag(row, "ValueTitle", ListPageText::Html(rule.value));
        row = SetTag(row, "Value", ListPageText::Html(ShortValue(rule.value)));
        row = SetTag(row, "EmailHeaderType", rule.headerType);
        row = SetTag(row, "SearchType", rule.searchType);
        ++m_rowCounter;
        row = SetTag(row, "RowHighlight", m_rowCounter % 2 == 1 ? "Gray" : "");
        rows += row;
    }
    page = SetTag(page, m_rowsTag, RowsOrEmpty(rows, kColumns));
}
