#include "admin/mail/Bayesian.h"

#include "admin/mail/OwnAddresses.h"

#include "database/BayesianTable.h"
#include "database/ConfigureTable.h"
#include "database/SQLiteException.h"
#include "framework/Logger.h"
#include "framework/LogInstance.h"
#include "framework/SettingsTable.h"
#include "framework/WholeNumber.h"
#include "web/WebChannel.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace {

constexpr AdminPage::Settings kSettings{"Bayesian", true, false, "SelectedStyleSettings", true, "Quarantine->Bayesian"};
constexpr const char* kRowsTemplate = "BayesianResults.tmpl";
// A mail user's page has no batch form: its rows and header leave it out.
constexpr const char* kUserRowsTemplate = "BayesianUserResults.tmpl";
constexpr const char* kHeaderTemplate = "BayesianFormHeader.tmpl";
constexpr const char* kUserHeaderTemplate = "BayesianUserHeader.tmpl";
constexpr const char* kEmptyCorpus = "<p class=\"empty\">The corpus is empty.</p>";
constexpr const char* kNoneOfYours = "<p class=\"empty\">None of your mail is in the corpus.</p>";

// The values of a posted batch: after each "=", up to the next "&".
std::vector<std::string_view> BatchValues(std::string_view rawData)
{
    std::vector<std::string_view> values;
    size_t at = rawData.find('=');
    while (at != std::string_view::npos) {
        const size_t end = std::min(rawData.find('&', at + 1), rawData.size());
        values.push_back(rawData.substr(at + 1, end - at - 1));
        at = rawData.find('=', end);
    }
    return values;
}

// The posted body without the form's token, so the batch's values keep
// their groups of three.
std::string WithoutToken(std::string_view rawData)
{
    std::string kept;
    size_t start = 0;
    while (start <= rawData.size()) {
        const size_t end = std::min(rawData.find('&', start), rawData.size());
        const std::string_view piece = rawData.substr(start, end - start);
        if (!piece.starts_with("token=")) {
            kept += (kept.empty() ? "" : "&") + std::string(piece);
        }
        start = end + 1;
    }
    return kept;
}

struct Mark {
    int id;
    int status;
};

// The batch's groups of three values (key, changed, status): each changed
// group with a valid id and status deletes or marks its row.
std::vector<Mark> ChangedMarks(const std::vector<std::string_view>& values)
{
    std::vector<Mark> marks;
    for (size_t group = 0; group + 3 <= values.size(); group += 3) {
        const std::string key(values[group]);
        const std::string_view changed = values[group + 1];
        const std::string status(values[group + 2]);
        if (changed != "1") {
            continue;
        }
        fwk::Logger::Log(fwk::kLogInfo, "key(%s), changed(1), status(%s)", key.c_str(), status.c_str());
        const std::optional<int> id = WholeNumber::ReadId(key);
        const std::optional<int> state = WholeNumber::ReadCount(status);
        if (id && state) {
            marks.push_back({*id, *state});
        }
    }
    return marks;
}

}  // namespace

Bayesian::Bayesian() : AdminPage("Bayesian.srv", kSettings) {}

Pointer<WebServlet> Bayesian::Clone()
{
    return MakePointer<Bayesian>();
}

void Bayesian::GetActions(WebRequest& request, WebResponse& /*response*/)
{
    const std::string deleted = request.GetParameter("Delete", "");
    const std::string status = request.GetParameter("Status", "");
    const std::string active = request.GetParameter("BayesianActive", "");
    const std::string clear = request.GetParameter("Clear", "");
    m_offset = request.GetParameter("Next", "0");
    m_previousOffset = request.GetParameter("Prev", "0");
    if (m_offset == "0") {
        m_offset = m_previousOffset;
    }
    if (!deleted.empty()) {
        m_offset = request.GetParameter("Offset", "0");
        const std::optional<int> id = ListedRow(deleted);
        if (id && MayChange(*id)) {
            BayesianTable().Delete(*id);
        }
    } else if (!status.empty()) {
        m_offset = request.GetParameter("Offset", "0");
        const std::optional<int> id = ListedRow(status);
        // The row's spam value as the page showed it: the row gets the other.
        const std::optional<int> shown = id ? SentState(request.GetParameter("ActiveStatus", "0")) : std::nullopt;
        if (shown && MayChange(*id)) {
            BayesianTable().Update(*shown == 0 ? BayesianTable::kSpam : BayesianTable::kGood, *id);
        }
    } else if (!clear.empty() || !active.empty()) {
        if (!AdministratorAction(clear, active)) {
            SetFeedback(kAdministratorOnly, kError);
        }
    }
    int offset = 0;
    if (!ReadNumber(m_offset, offset) || offset < 0) {
        SetFeedback(kBadOffset, kError);
        offset = 0;
    }
    m_offset = std::to_string(offset);
}

Login::Question Bayesian::QuestionFor(const std::string& action, const std::string& value)
{
    // What a user may not do is refused at once, with its reason.
    if (action == "Delete") {
        int id = 0;
        if (!ReadNumber(value, id) || id == 0 || (m_isNotAdmin && !IsOwnRow(id))) {
            return {};
        }
        return {"Delete this mail from the corpus?", "Delete"};
    }
    if (m_isNotAdmin) {
        return {};
    }
    if (value == "AllHam") {
        return {"Clear all good mail from the corpus?", "Clear"};
    }
    if (value == "AllSpam") {
        return {"Clear all spam from the corpus?", "Clear"};
    }
    return {"Clear the whole corpus? Every mail in it is removed.", "Clear"};
}

void Bayesian::RefuseUnasked(const std::string& action, const std::string& value)
{
    if (action != "Delete") {
        SetFeedback(kAdministratorOnly, kError);
        return;
    }
    const std::optional<int> id = ListedRow(value);
    if (id) {
        (void)MayChange(*id);
    }
}

std::optional<int> Bayesian::SentState(const std::string& value)
{
    const std::optional<int> state = WholeNumber::ReadCount(value);
    if (!state) {
        SetFeedback(kBadState, kError);
    }
    return state;
}

std::optional<int> Bayesian::ListedRow(const std::string& value)
{
    const std::optional<int> id = WholeNumber::ReadId(value);
    if (!id || !BayesianTable().Recipients(*id)) {
        SetFeedback(kInvalidKey, kError);
        return std::nullopt;
    }
    return id;
}

bool Bayesian::MayChange(int id)
{
    if (!m_isNotAdmin || IsOwnRow(id)) {
        return true;
    }
    SetFeedback(kNotYours, kError);
    return false;
}

bool Bayesian::IsOwnRow(int id) const
{
    // A row that names no recipient is the administrator's alone.
    const std::optional<std::string> recipients = BayesianTable().Recipients(id);
    return recipients && !recipients->empty() && OwnAddresses::IsAddressedTo(m_loginUserId, *recipients);
}

bool Bayesian::AdministratorAction(const std::string& clear, const std::string& active)
{
    if (m_isNotAdmin) {
        return false;
    }
    if (!clear.empty()) {
        BayesianTable().Clear(clear);
        return true;
    }
    // The switch sends the state it showed; the filter gets the other one.
    const std::optional<int> shown = SentState(active);
    if (!shown) {
        return true;
    }
    BayesianTable corpus;
    const std::string value = *shown == 0 ? "1" : "0";
    ConfigureTable().Update(setting::kBayesianActive, value);
    if (value == "1") {
        corpus.ActivateBayesianCorpus();
    }
    return true;
}

void Bayesian::PostActions(WebRequest& request, WebResponse& /*response*/)
{
    const std::string rawData = WithoutToken(request.GetParameterView("RawData"));
    fwk::Logger::Log(fwk::kLogInfo, "RawData::%s", rawData.c_str());
    const BatchOutcome outcome = ProcessPostMessage(rawData);
    if (!outcome.failed && !outcome.stopped) {
        return;
    }
    if (outcome.stored == 0) {
        SetFeedback(kBatchNotStored, kError);
        return;
    }
    SetFeedback("Failed. Only the first " + std::to_string(outcome.stored) + " of " +
                    std::to_string(outcome.changes) + " changes were stored",
                kError);
}

Bayesian::BatchOutcome Bayesian::ProcessPostMessage(const std::string& rawData,
                                                    const BoundedTransactions::StopAsked& stopAsked,
                                                    BoundedTransactions::Limits limits)
{
    fwk::LogInstance log("Bayesian::ProcessPostMessage", fwk::kLogDebugThread);
    if (rawData.empty()) {
        return {};
    }
    const std::vector<Mark> marks = ChangedMarks(BatchValues(rawData));
    BayesianTable* corpus = nullptr;
    // One corpus object per transaction, each holding the file's write lock
    // only for its own length.
    const BoundedTransactions batches(
        [&corpus](const std::function<void()>& work) {
            BayesianTable held;
            corpus = &held;
            held.RunInTransaction(work);
        },
        stopAsked ? stopAsked : &WebChannel::IsStopped, limits);
    const BoundedTransactions::Outcome outcome = batches.Run(
        marks.size(), [&](size_t index) { corpus->ProcessPostMessage(marks[index].id, marks[index].status); });
    const BatchOutcome result{marks.size(), outcome.committed, !outcome.error.empty(), outcome.stopped};
    if (result.failed) {
        fwk::Logger::Log(fwk::kLogError, "Bayesian::ProcessPostMessage - failed after %zu of %zu changes - %s",
                         result.stored, result.changes, outcome.error.c_str());
    }
    if (result.stopped) {
        fwk::Logger::Log(fwk::kLogWarning,
                         "Bayesian corpus batch stopped by the service's stop after its last committed batch: %zu of "
                         "%zu changes done in %zu transactions, %zu left out",
                         result.stored, result.changes, outcome.transactions, result.changes - result.stored);
    }
    if (result.stored > 0) {
        BayesianTable().Count();
    }
    return result;
}

void Bayesian::FillPage(std::string& page, WebRequest& /*request*/, WebResponse& response)
{
    if (!m_isNotAdmin) {
        // Switching the filter and clearing the corpus are the administrator's.
        LoadInto(page, response, "BayesianControls.tmpl", "BayesianControls");
    }
    const std::string active = ConfigureTable::Text(setting::kBayesianActive);
    page = SetTag(page, "BayesianActive", WebResponse::EscapeHtml(active));
    page = SetTag(page, "BayesianActiveTitle", active == "1" ? "Active" : "In-active");
    page = SetTag(page, "BayesianMax", WebResponse::EscapeHtml(ConfigureTable::Shown(setting::kBayesianMax)));
    DisplayResults(page, response);
}

void Bayesian::DisplayResults(std::string& page, WebResponse& response)
{
    const auto offset = static_cast<size_t>(std::stoi(m_offset));
    const auto pageSize = static_cast<size_t>(std::stoi(m_pageSize));
    std::string rowTemplate;
    response.LoadTemplate(m_isNotAdmin ? kUserRowsTemplate : kRowsTemplate, rowTemplate);
    // A mail user sees only the rows of mail addressed to him.
    const std::vector<std::string> aliases =
        m_isNotAdmin ? OwnAddresses::AliasesOf(m_loginUserId) : std::vector<std::string>();
    // Only the rows shown are read, on a connection of the listing's own.
    BayesianTable corpus(rowTemplate);
    const std::string rows =
        m_isNotAdmin ? corpus.CurrentFor(aliases, offset, pageSize) : corpus.Current(offset, pageSize);
    const int total = m_isNotAdmin ? corpus.GetSpamCount() + corpus.GetHamCount() : BayesianTable::GetCorpusCount();
    if (rows.empty() && total == 0) {
        page = SetTag(page, "BayesianFormHeader", m_isNotAdmin ? kNoneOfYours : kEmptyCorpus);
        return;
    }
    LoadInto(page, response, m_isNotAdmin ? kUserHeaderTemplate : kHeaderTemplate, "BayesianFormHeader");
    page = SetTag(page, "TotalCount", std::to_string(total));
    page = SetTag(page, "SpamCount", std::to_string(corpus.GetSpamCount()));
    page = SetTag(page, "HamCount", std::to_string(corpus.GetHamCount()));
    // A failed listing (" ") shows no row.
    page = SetTag(page, "Results", rows == " " ? "" : rows);
    // A row's own links keep the page they were clicked on.
    page = SetAllTags(page, "PageOffset", m_offset);
    BuildPageLinks();
    for (int copy = 0; copy < 2; ++copy) {
        page = SetTag(page, "NextLink", m_offset);
        page = SetTag(page, "PrevLink", m_previousOffset);
    }
}

void Bayesian::BuildPageLinks()
{
    const int size = std::stoi(m_pageSize);
    const int current = std::stoi(m_offset);
    m_previousOffset = std::to_string(std::max(0, current - size));
    m_offset = std::to_string(static_cast<long long>(current) + size);
}
