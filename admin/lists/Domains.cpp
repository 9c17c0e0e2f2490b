#include "admin/lists/Domains.h"

#include "admin/lists/AddressListPage.h"
#include "admin/lists/AddressListTransfer.h"
#include "admin/lists/ListPageText.h"
#include "admin/lists/ListPageView.h"
#include "database/DomainTable.h"
#include "database/ListRows.h"
#include "database/ListValueCheck.h"
#include "framework/StringUtils.h"
#include "framework/SystemStatus.h"
#include "framework/WholeNumber.h"
#include "mail/DomainName.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

namespace {

constexpr AdminPage::Settings kSettings{"Domains", false, false, "SelectedStyleSettings", false, "Lists->Domains"};
constexpr int kNotImplemented = 501;
constexpr int kStatusSlot = 0;
constexpr const char* kStatusOk = " ok...";
// The domain and its edit and delete links.
constexpr int kColumns = 3;
constexpr const char* kDomainField = "NewDomain";

// The domains as the file holds them, by name: what a save decides by. The
// copy the mail reads may learn of another commit a moment after it.
const ListRows::Shape kByName{"domains", "domain_id", "domain", "", "domain"};
// The page's list: in id order, a search finds a domain.
const ListRows::Shape kById{"domains", "domain_id", "domain_id", "domain", "domain"};

// The domain of the id as stored now; none for an id of no domain.
std::optional<std::string> StoredDomain(int id)
{
    const std::optional<ListRows::Row> row = ListRows(kByName).ById(id);
    return row ? std::optional<std::string>(row->at(1)) : std::nullopt;
}

// The id of the domain stored in this form or in another spelling of it, 0
// when none is.
int StoredId(const std::string& domain)
{
    const std::optional<ListRows::Row> row = ListRows(kByName).ByKeyForm(domain);
    return row ? WholeNumber::ReadCount(row->front()).value_or(0) : 0;
}

// The id of a domain given by its id or by its name, 0 when none is listed.
int DomainId(const std::string& idOrName)
{
    if (!idOrName.empty() && idOrName.find_first_not_of("0123456789") == std::string::npos) {
        const std::optional<int> id = WholeNumber::ReadId(idOrName);
        return id && StoredDomain(*id) ? *id : 0;
    }
    return StoredId(DomainName::OfListValue(idOrName));
}

}  // namespace

std::optional<std::string> Domains::LocalDomain(const std::string& typed)
{
    // Stored in the one form the relay check compares.
    if (ListValueCheck::Check(ListValueCheck::List::kDomains, typed) != ListValueCheck::Verdict::kTaken) {
        return std::nullopt;
    }
    return ListValueCheck::StoredForm(ListValueCheck::List::kDomains, typed);
}

Domains::Domains() : AdminPage("Domains.srv", kSettings)
{
}

Pointer<WebServlet> Domains::Clone()
{
    return MakePointer<Domains>();
}

bool Domains::ReadView(const WebRequest& request)
{
    const std::optional<ListRows::Range> view = ListPageView::Read(request, kById);
    if (!view) {
        SetFeedback(AddressListPage::kInvalidKey, kError);
        return false;
    }
    m_view = *view;
    return true;
}

void Domains::GetActions(WebRequest& request, WebResponse& response)
{
    if (!ReadView(request)) {
        return;
    }
    m_editIndex = request.GetParameter("Edit", "0");
    m_editValue = request.GetParameter("EditValue", "");
    const std::string id = request.GetParameter("Delete", "");
    if (!id.empty()) {
        DeleteShown(request, id);
    }
    const std::optional<int> editId = WholeNumber::ReadCount(m_editIndex);
    if (!editId) {
        SetFeedback(AddressListPage::kInvalidKey, kError);
        m_editIndex = "0";
        m_editValue.clear();
    } else if (const std::optional<std::string> stored = *editId > 0 ? StoredDomain(*editId) : std::nullopt) {
        // The form shows the domain as stored, whatever the link carried.
        m_editValue = *stored;
    }
    if (!request.GetParameter("ExportAll", "").empty()) {
        SendExport(response);
    }
}

void Domains::DeleteShown(const WebRequest& request, const std::string& id)
{
    const std::optional<int> deleted = WholeNumber::ReadId(id);
    if (!deleted) {
        SetFeedback(AddressListPage::kInvalidKey, kError);
        return;
    }
    if (LacksFormField(request, {AddressListPage::kDeleteShown})) {
        return;
    }
    const std::string shown = request.GetParameter(AddressListPage::kDeleteShown, "");
    if (!DomainTable().Delete(*deleted, shown)) {
        SetFeedback(ListPageText::DeletedMeanwhile(shown), kError);
    }
}

void Domains::ShowStored(int id)
{
    const std::optional<std::string> stored = StoredDomain(id);
    m_editIndex = stored ? std::to_string(id) : "0";
    m_editValue = stored.value_or("");
}

Login::Question Domains::QuestionFor(const std::string& /*action*/, const std::string& value)
{
    // A view that names no place is refused by the page, unasked.
    const std::optional<ListRows::Range> view = ListPageView::Read(*m_request, kById);
    if (!view) {
        return {};
    }
    const std::optional<int> id = WholeNumber::ReadId(value);
    const std::optional<std::string> domain = id ? StoredDomain(*id) : std::nullopt;
    if (!domain) {
        return {};
    }
    Question question{"Delete the local domain " + *domain + "? Mail from outside to it is then refused.",
                      "Delete",
                      {{AddressListPage::kDeleteShown, *domain}}};
    // The answer shows the part of the list the question was asked on.
    for (auto& parameter : ListPageView::Parameters(*view)) {
        question.fields.push_back(std::move(parameter));
    }
    return question;
}

void Domains::SendExport(WebResponse& response)
{
    response.SendAttachment(ExportXml(), "Domains.xml");
}

std::string Domains::ExportXml()
{
    return AddressListTransfer(AddressListTransfer::List::kDomains).ExportXml();
}

ListImportResult Domains::ImportXml(std::string upload)
{
    return AddressListTransfer(AddressListTransfer::List::kDomains).ImportXml(std::move(upload));
}

void Domains::PostActions(WebRequest& request, WebResponse& /*response*/)
{
    if (!ReadView(request)) {
        return;
    }
    const std::string domain = request.GetParameter(kDomainField, "");
    const std::string index = request.GetParameter("Index", "0");
    const std::string_view upload = request.GetParameterView("FileData");
    if (!request.HasParameter("FileData") && RefusesForm(request, {{kDomainField}, {"Index"}})) {
        return;
    }
    SetFeedback(kInvalid, kError);
    if (!domain.empty()) {
        const std::optional<std::string> name = LocalDomain(domain);
        if (!name) {
            return;
        }
        const std::optional<int> id = WholeNumber::ReadCount(index);
        if (!id) {
            SetFeedback(AddressListPage::kInvalidKey, kError);
            return;
        }
        // An edit carries the domain its form showed.
        const std::string shownField = ListPageText::ShownName(kDomainField);
        if (*id != 0 && LacksFormField(request, {shownField.c_str()})) {
            return;
        }
        Store(*name, *id, request.GetParameter(shownField, ""));
        return;
    }
    if (!upload.empty()) {
        const ListImportResult result = ImportXml(request.TakeParameter("FileData"));
        SetFeedbackHtml(ListPageText::ImportFeedbackHtml(result, AddressListPage::kImported),
                          result.Failed() || result.Stopped() ? kError : kSuccess);
        return;
    }
    SetFeedback(AddressListPage::kEmptyField, kError);
}

void Domains::Store(const std::string& domain, int id, const std::string& shown)
{
    const int listed = StoredId(domain);
    if (listed != 0 && listed != id) {
        SetFeedback(AddressListPage::kAlreadyListed, kError);
        return;
    }
    if (id != 0 && !DomainTable().Update(domain, id, shown)) {
        if (StoredDomain(id) != shown) {
            SetFeedback(ListPageText::ChangedMeanwhile(shown), kError);
            ShowStored(id);
        } else {
            SetFeedback(AddressListPage::kNotStored, kError);
        }
        return;
    }
    if (id == 0) {
        DomainTable().New(domain);
    }
    const int stored = StoredId(domain);
    if (stored == 0 || (id != 0 && stored != id)) {
        SetFeedback(AddressListPage::kNotStored, kError);
        return;
    }
    if (id == 0) {
        m_focus = std::to_string(stored);
    }
    SetFeedback(kSuccess, kSuccess);
    SetSystemStatus(kStatusSlot, kStatusOk);
}

void Domains::FillPage(std::string& page, WebRequest& /*request*/, WebResponse& response)
{
    const bool changing = WholeNumber::ReadId(m_editIndex).has_value();
    page = SetTag(page, "ButtonTitle", changing ? "Change domain" : "Add domain");
    page = SetTag(page, "Index", ListPageText::Html(m_editIndex));
    page = SetTag(page, "EditValue", ListPageText::Html(m_editValue));
    page = SetTag(page, "ShownFields",
                  changing ? ListPageText::Hidden(ListPageText::ShownName(kDomainField), m_editValue) : "");
    DisplayResults(response, page);
}

void Domains::DisplayResults(WebResponse& response, std::string& page)
{
    std::string rowTemplate;
    response.LoadTemplate("DomainsResults.tmpl", rowTemplate);
    const auto makeRender = [&](const ListRows::Range& shown) -> ListPageView::Render {
        m_rowCounter = 0;
        return [&, view = ListPageView::Query(shown)](const ListRows::Row& row) {
            // Row: id, id again (the key), domain.
            const std::string& domain = row.at(2);
            std::string html = SetTag(rowTemplate, "Domain", ListPageText::Html(domain));
            html = SetAllTags(html, "DomainLink", row.at(0));
            html = SetTag(html, "EditValue", ListPageText::Link(domain));
            html = SetAllTags(html, "View", view);
            ++m_rowCounter;
            return SetTag(html, "RowHighlight", m_rowCounter % 2 == 1 ? "Gray" : "");
        };
    };
    const ListPageView::Drawn drawn =
        ListPageView(kById, {"/Domains.srv", "domains", false}).Draw(m_view, makeRender, m_focus);
    page = SetTag(page, "ViewFields", ListPageView::Fields(drawn.shown));
    page = SetTag(page, "ListNavigation", drawn.navigation);
    page = SetTag(page, "ListPager", drawn.pager);
    page = SetTag(page, "AllDomains", RowsOrEmpty(drawn.rows, kColumns));
}

void Domains::RemoteActions(WebRequest& request, WebResponse& response, const std::string& action)
{
    const std::string answer = Act(action, request.GetParameter("domain", ""));
    if (answer.empty()) {
        response.SendError(kNotImplemented,
                           "This method Domains::DoRemoteAction(" + action + ") is not yet implemented.",
                           WebResponse::ErrorForm::kJson);
        return;
    }
    response.SendJson(answer);
}

std::string Domains::Act(const std::string& action, const std::string& domain)
{
    if (action == "add") {
        // A name the form would refuse is refused here too.
        const std::optional<std::string> name = LocalDomain(domain);
        if (!name) {
            return kFailedAnswer;
        }
        // Asked first: a second insert would only fail in the database.
        if (StoredId(*name) != 0) {
            return kListedAnswer;
        }
        DomainTable().New(*name);
        return StoredId(*name) != 0 ? kSuccessAnswer : kFailedAnswer;
    }
    if (action == "remove") {
        const int id = DomainId(domain);
        if (id == 0) {
            return kFailedAnswer;
        }
        DomainTable().Delete(id);
        return StoredDomain(id) ? kFailedAnswer : kSuccessAnswer;
    }
    if (action == "query") {
        const std::string found = DomainTable().Containing(domain);
        return found.empty() ? kFailedAnswer : "{\"remoteActionResponse\":\"success\", \"domains\":[" + found + "]}";
    }
    return {};
}
