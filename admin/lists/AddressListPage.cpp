#include "admin/lists/AddressListPage.h"

#include "admin/lists/ListPageText.h"
#include "admin/lists/ListPageView.h"
#include "database/BlackListingTable.h"
#include "database/BypassTable.h"
#include "database/WhiteListingTable.h"
#include "framework/StringUtils.h"
#include "framework/WholeNumber.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <memory>

namespace {

// The value and its edit and delete links.
constexpr int kColumns = 3;

std::unique_ptr<ValueListTable> MakeTable(AddressListTransfer::List list)
{
    switch (list) {
        case AddressListTransfer::List::kWhiteListing:
            return std::make_unique<WhiteListingTable>();
        case AddressListTransfer::List::kBlackListing:
            return std::make_unique<BlackListingTable>();
        default:
            return std::make_unique<BypassTable>();
    }
}

const ListRows::Shape& ShapeOf(AddressListTransfer::List list)
{
    static const ListRows::Shape kWhite{"white_listing", "white_id", "value", "", "value"};
    static const ListRows::Shape kBlack{"black_listing", "black_id", "value", "", "value"};
    static const ListRows::Shape kBypass{"bypass", "bypass_id", "value", "", "value"};
    switch (list) {
        case AddressListTransfer::List::kWhiteListing:
            return kWhite;
        case AddressListTransfer::List::kBlackListing:
            return kBlack;
        default:
            return kBypass;
    }
}

// The id of the entry with exactly this value, 0 when it is not listed.
int ListedId(AddressListTransfer::List list, const std::string& value)
{
    const std::optional<ListRows::Row> row = ListRows(ShapeOf(list)).ByKeyForm(value);
    return row ? WholeNumber::ReadCount(row->front()).value_or(0) : 0;
}

}  // namespace

AddressListPage::AddressListPage(std::string path, const Settings& settings, const ListTexts& texts)
    : AdminPage(std::move(path), settings), m_texts(texts)
{
}

AddressListTransfer AddressListPage::Transfer()
{
    return AddressListTransfer(m_texts.list);
}

bool AddressListPage::ReadView(const WebRequest& request)
{
    const std::optional<ListRows::Range> view = ListPageView::Read(request, ShapeOf(m_texts.list));
    if (!view) {
        SetFeedback(kInvalidKey, kError);
        return false;
    }
    m_view = *view;
    return true;
}

void AddressListPage::GetActions(WebRequest& request, WebResponse& response)
{
    if (!ReadView(request)) {
        return;
    }
    m_editIndex = request.GetParameter("Edit", "0");
    m_editValue = request.GetParameter("EditValue", "");
    const std::string deleted = request.GetParameter("Delete", "");
    if (!deleted.empty()) {
        DeleteShown(request, deleted);
    }
    int editId = 0;
    if (!ReadNumber(m_editIndex, editId)) {
        SetFeedback(kInvalidKey, kError);
        m_editIndex = "0";
        m_editValue.clear();
    } else if (const std::optional<std::string> stored = editId > 0 ? StoredValue(editId) : std::nullopt) {
        // The form shows the entry as stored, whatever the link carried.
        m_editValue = *stored;
    }
    if (!request.GetParameter("ExportAll", "").empty()) {
        SendExport(response);
    }
}

void AddressListPage::DeleteShown(const WebRequest& request, const std::string& id)
{
    int entry = 0;
    if (!ReadNumber(id, entry)) {
        SetFeedback(kInvalidKey, kError);
        return;
    }
    if (LacksFormField(request, {kDeleteShown})) {
        return;
    }
    const std::string shown = request.GetParameter(kDeleteShown, "");
    if (!MakeTable(m_texts.list)->Delete(entry, shown)) {
        SetFeedback(ListPageText::DeletedMeanwhile(shown), kError);
        return;
    }
    if (m_texts.successOnDelete) {
        SetFeedback(kSuccess, kSuccess);
    }
}

std::optional<std::string> AddressListPage::StoredValue(int id)
{
    const std::optional<ListRows::Row> row = ListRows(ShapeOf(m_texts.list)).ById(id);
    return row ? std::optional<std::string>(row->at(1)) : std::nullopt;
}

void AddressListPage::ShowStored(int id)
{
    const std::optional<std::string> stored = StoredValue(id);
    m_editIndex = stored ? std::to_string(id) : "0";
    m_editValue = stored.value_or("");
}

Login::Question AddressListPage::QuestionFor(const std::string& /*action*/, const std::string& value)
{
    // A view that names no place is refused by the page, unasked.
    const std::optional<ListRows::Range> view = ListPageView::Read(*m_request, ShapeOf(m_texts.list));
    if (!view) {
        return {};
    }
    int id = 0;
    if (!ReadNumber(value, id)) {
        return {};
    }
    const std::optional<std::string> listed = StoredValue(id);
    if (!listed) {
        return {};
    }
    // The answer shows the part of the list the question was asked on.
    Question question{"Delete " + *listed + " from the list?", "Delete", {{kDeleteShown, *listed}}};
    for (auto& parameter : ListPageView::Parameters(*view)) {
        question.fields.push_back(std::move(parameter));
    }
    return question;
}

void AddressListPage::SendExport(WebResponse& response)
{
    response.SendAttachment(ExportXml(), Transfer().FileName());
}

std::string AddressListPage::ExportXml()
{
    return Transfer().ExportXml();
}

ListImportResult AddressListPage::ImportXml(std::string upload)
{
    return Transfer().ImportXml(std::move(upload));
}

void AddressListPage::PostActions(WebRequest& request, WebResponse& /*response*/)
{
    if (!ReadView(request)) {
        return;
    }
    const std::string value = request.GetParameter(kValueField, "");
    const std::string index = request.GetParameter("Index", "0");
    const std::string_view upload = request.GetParameterView("FileData");
    if (!request.HasParameter("FileData") && RefusesForm(request, {{kValueField}, {"Index"}})) {
        return;
    }
    SetFeedback(m_texts.invalid, kError);
    if (!value.empty()) {
        const ListValueCheck::Verdict verdict = ListValueCheck::Check(m_texts.list, value);
        if (verdict == ListValueCheck::Verdict::kInvalid) {
            return;
        }
        if (verdict == ListValueCheck::Verdict::kOwnDomain) {
            SetFeedbackHtml(kOwnDomain, kError);
            return;
        }
        int id = 0;
        if (!ReadNumber(index, id)) {
            SetFeedback(kInvalidKey, kError);
            return;
        }
        // An edit carries the value its form showed.
        const std::string shownField = ListPageText::ShownName(kValueField);
        if (id != 0 && LacksFormField(request, {shownField.c_str()})) {
            return;
        }
        Store(ListValueCheck::StoredForm(m_texts.list, value), id, request.GetParameter(shownField, ""));
        return;
    }
    if (!upload.empty()) {
        const ListImportResult result = ImportXml(request.TakeParameter("FileData"));
        SetFeedbackHtml(ListPageText::ImportFeedbackHtml(result, kImported),
                          result.Failed() || result.Stopped() ? kError : kSuccess);
        return;
    }
    SetFeedback(kEmptyField, kError);
}

void AddressListPage::Store(const std::string& value, int id, const std::string& shown)
{
    const int listed = ListedId(m_texts.list, value);
    if (listed != 0 && listed != id) {
        SetFeedback(kAlreadyListed, kError);
        return;
    }
    auto table = MakeTable(m_texts.list);
    if (id != 0) {
        if (table->Update(value, id, shown)) {
            SetFeedback(kSuccess, kSuccess);
        } else if (StoredValue(id) != shown) {
            SetFeedback(ListPageText::ChangedMeanwhile(shown), kError);
            ShowStored(id);
        } else {
            SetFeedback(kNotStored, kError);
        }
        return;
    }
    table->New(value);
    if (ListedId(m_texts.list, value) == 0) {
        SetFeedback(kNotStored, kError);
        return;
    }
    SetFeedback(kSuccess, kSuccess);
    m_focus = value;
}

void AddressListPage::FillPage(std::string& page, WebRequest& /*request*/, WebResponse& response)
{
    int editId = 0;
    const bool changing = ReadNumber(m_editIndex, editId) && editId > 0;
    page = SetTag(page, "ButtonTitle", changing ? m_texts.changeTitle : m_texts.addTitle);
    page = SetTag(page, "Index", ListPageText::Html(m_editIndex));
    page = SetTag(page, "EditValue", ListPageText::Html(m_editValue));
    page = SetTag(page, "ShownFields",
                  changing ? ListPageText::Hidden(ListPageText::ShownName(kValueField), m_editValue) : "");
    DisplayResults(response, page);
}

void AddressListPage::DisplayResults(WebResponse& response, std::string& page)
{
    const std::string name = GetSettings().className;
    std::string rowTemplate;
    std::string letterTemplate;
    response.LoadTemplate(name + "Results.tmpl", rowTemplate);
    response.LoadTemplate("ResultsLetter.tmpl", letterTemplate);
    const std::string path = "/" + m_path;
    const ListPageView::Names names{path.c_str(), "values", true};
    // A heading opens each initial's rows: initials compare raw bytes, so
    // "a" and "A" head groups of their own.
    const auto makeRender = [&](const ListRows::Range& shown) -> ListPageView::Render {
        m_rowCounter = 0;
        return [&, view = ListPageView::Query(shown), first = true, initial = '\0'](const ListRows::Row& row) mutable {
            const std::string& id = row.at(0);
            const std::string& value = row.at(1);
            std::string html;
            const char byte = value.empty() ? '\0' : value[0];
            if (first || byte != initial) {
                first = false;
                initial = byte;
                html = SetAllTags(letterTemplate, "Letter",
                                  ListPageText::Html(ListPageView::InitialLabel(static_cast<unsigned char>(byte))));
                m_rowCounter = 0;
            }
            std::string entry = SetTag(rowTemplate, "Address", ListPageText::Html(value));
            entry = SetAllTags(entry, "AddressLink", id);
            entry = SetTag(entry, "EditValue", ListPageText::Link(value));
            entry = SetAllTags(entry, "View", view);
            ++m_rowCounter;
            entry = SetTag(entry, "RowHighlight", m_rowCounter % 2 == 1 ? "Gray" : "");
            return html + entry;
        };
    };
    const ListPageView::Drawn drawn =
        ListPageView(ShapeOf(m_texts.list), names).Draw(m_view, makeRender, m_focus);
    page = SetTag(page, "ViewFields", ListPageView::Fields(drawn.shown));
    page = SetTag(page, "ListNavigation", drawn.navigation);
    page = SetTag(page, "ListPager", drawn.pager);
    page = SetTag(page, m_texts.rowsTag, RowsOrEmpty(drawn.rows, kColumns));
}
