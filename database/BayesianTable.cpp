#include "database/BayesianTable.h"

#include "database/ConfigureTable.h"
#include "database/DatabaseSchema.h"
#include "database/ListBuildAbandoned.h"
#include "database/ListCache.h"
#include "database/ListReader.h"
#include "database/MailRowText.h"
#include "database/SQLiteException.h"
#include "bayes/BayesianCorpus.h"
#include "bayes/BayesianInteresting.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/TraceInstance.h"
#include "framework/Trim.h"
#include "framework/Utf8.h"
#include "framework/WholeNumber.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

namespace {

// One row per subject: a later mail with the same subject keeps the row and
// its id (so the report links of earlier copies still find it), and takes
// its class only when asked to (?7).
// Its text stays the first copy's, and so do the owner naming that copy's
// recipients and its time, which comes from the clock its age is measured
// by and stands between the two parts.
constexpr const char* kUpsert =
    "insert into bayesian (email_from, email_subject, email_body, spam, email_body_view, email_to, email_owner, "
    "created_date) values (?1, ?2, ?3, ?4, ?5, ?6, ?6, ";
constexpr const char* kUpsertEnd =
    ") on conflict (email_subject) do update set spam = iif(?7, excluded.spam, spam) returning bayesian_id, "
    "email_to";
constexpr const char* kSetRecipients = "update bayesian set email_to = ?1 where bayesian_id = ?2";
constexpr const char* kCountQuery =
    "select (select count(*) from bayesian) as total, (select count(*) from bayesian where spam = 1) as spam, "
    "(select count(*) from bayesian where spam = 0) as ham ";
constexpr const char* kTrainQuery = "select bayesian_id, email_body, spam, created_date from bayesian";
constexpr const char* kCurrentColumnsSql =
    "select bayesian_id, email_from, email_subject, email_body, spam, datetime(q1.created_date, 'localtime'), "
    "email_body_view, email_to, email_owner from bayesian q1 ";
constexpr const char* kCurrentOrder = "  order by bayesian_id desc";
constexpr const char* kListCountSql = "select count(*), sum(spam = 1), sum(spam = 0) from bayesian";
constexpr const char* kOwnCountSql = "select sum(spam = 1), sum(spam = 0) from bayesian q1 ";

constexpr int kRecipientColumns = 1;
constexpr int kOwnCountColumns = 2;
constexpr int kCountColumns = 3;
constexpr int kTrainColumns = 4;
constexpr int kCurrentColumns = 9;

constexpr const char* kSenderTrim = "<> \n\r\t";
// What a row without recipients holds.
constexpr const char* kNoRecipients = "none";
constexpr const char* kMissingText = "none";
constexpr const char* kNullNumber = "0";
constexpr const char* kNullText = "NULL";
constexpr const char* kGoodSpamValue = "0";
constexpr const char* kSpamValue = "1";
constexpr const char* kEllipsis = "...";
constexpr const char* kOddRowHighlight = "Gray";
constexpr const char* kEvenRowHighlight = "";
constexpr const char* kFailedListing = " ";
// Longer than any character reference the mail object writes ("&#65533;").
constexpr size_t kLongestReference = 12;

// Each button says in words what its icon shows, for a screen reader and
// for the eye; the icon itself is decoration.
constexpr const char* kSpamImage =
    "<img src=\"images/spam.png\" onclick=\"changeStatus('%s')\" id=\"image%s\" title=\"Spam\" alt=\"\"/> Spam";
constexpr const char* kSpamDeleteImage = "<img src=\"images/trash-red.png\" onclick=\"deleteElement('%s')\" "
                                         "id=\"imageDelete%s\" title=\"Delete Spam\" alt=\"\"/> Delete";
constexpr const char* kGoodImage =
    "<img src=\"images/good.png\" onclick=\"changeStatus('%s')\" id=\"image%s\" title=\"Good\" alt=\"\"/> Good";
constexpr const char* kGoodDeleteImage = "<img src=\"images/trash-green.png\" onclick=\"deleteElement('%s')\" "
                                         "id=\"imageDelete%s\" title=\"Delete Good\" alt=\"\"/> Delete";

struct CorpusState {
    std::atomic<int> rows{0};  // the corpus total as last counted
    ListCache<BayesianCorpus> classifier;
    std::atomic<BayesianTable::ReadPause> pause{nullptr};
};

CorpusState& State()
{
    static CorpusState state;
    return state;
}

std::string Column(char** values, int index, const char* nullValue)
{
    return values[index] != nullptr ? values[index] : nullValue;
}

// The first length bytes of the text, moved back so that neither a UTF-8
// character nor a character reference ("&#233;") is split.
std::string_view Prefix(std::string_view text, size_t length)
{
    if (text.size() <= length) {
        return text;
    }
    size_t keep = Utf8::CharacterStart(text, length);
    const size_t ampersand = text.substr(0, keep).rfind('&');
    if (ampersand != std::string_view::npos && keep - ampersand < kLongestReference &&
        text.substr(ampersand, keep - ampersand).find(';') == std::string_view::npos) {
        keep = ampersand;
    }
    return text.substr(0, keep);
}

// A text longer than length keeps its first length bytes and gets "...".
std::string Shorten(const std::string& text, size_t length)
{
    if (text.size() <= length) {
        return text;
    }
    return std::string(Prefix(text, length)) + kEllipsis;
}

// Each "<...>" of a recipient list.
std::vector<std::string> BracketedAddresses(std::string_view text)
{
    std::vector<std::string> addresses;
    for (size_t open = text.find('<'); open != std::string_view::npos; open = text.find('<', open + 1)) {
        const size_t close = text.find('>', open);
        if (close == std::string_view::npos) {
            break;
        }
        addresses.emplace_back(text.substr(open, close - open + 1));
        open = close;
    }
    return addresses;
}

bool ListsOnly(const std::vector<std::string>& listed, const std::vector<std::string>& lowerAddresses)
{
    return !listed.empty() && std::all_of(listed.begin(), listed.end(), [&](const std::string& address) {
        return std::find(lowerAddresses.begin(), lowerAddresses.end(), ToLower(address)) != lowerAddresses.end();
    });
}

bool ListsAny(const std::vector<std::string>& listed, const std::vector<std::string>& lowerAddresses)
{
    return std::any_of(listed.begin(), listed.end(), [&](const std::string& address) {
        return std::find(lowerAddresses.begin(), lowerAddresses.end(), ToLower(address)) != lowerAddresses.end();
    });
}

bool FilterActive()
{
    return ConfigureTable::Int(setting::kBayesianActive) != 0;
}

// The rows of mail addressed to one of the addresses: the stored recipients
// hold each address in angle brackets, so one address never matches inside
// another. No address: no row.
std::string AddressedTo(const std::vector<std::string>& addresses)
{
    std::string condition;
    for (const std::string& address : addresses) {
        condition += (condition.empty() ? "" : " or ") + std::string("instr(lower(q1.email_to), ") +
                     SqlLite::Quote("<" + ToLower(address) + ">") + ") > 0";
    }
    return " where " + (condition.empty() ? std::string("0") : "(" + condition + ")");
}

void PauseRead()
{
    const BayesianTable::ReadPause pause = State().pause.load(std::memory_order_relaxed);
    if (pause != nullptr) {
        pause();
    }
}

void TrainRow(BayesianCorpus& corpus, char** values)
{
    const std::string body = Column(values, 1, "");
    if (body.empty()) {
        return;
    }
    if (Column(values, 2, kNullNumber) == kGoodSpamValue) {
        corpus.TrainGood(body);
    } else {
        corpus.TrainSpam(body);
    }
}

// A new copy of the word statistics, from every stored mail, read on a
// connection of its own.
std::shared_ptr<const BayesianCorpus> BuildClassifier()
{
    auto built = std::make_shared<BayesianCorpus>();
    ListReader::Read(kTrainQuery, [&built](int argc, char** values) {
        PauseRead();
        if (argc == kTrainColumns) {
            TrainRow(*built, values);
        }
    });
    built->UpdateProbabilities();
    return built;
}

// " limit <limit> offset <offset>", or only the offset for every row.
std::string PageClause(size_t offset, size_t limit)
{
    const std::string shown = limit == BayesianTable::kEveryRow ? "-1" : std::to_string(limit);
    return " limit " + shown + " offset " + std::to_string(offset);
}

}  // namespace

void BayesianTable::SetReadPause(ReadPause pause)
{
    State().pause.store(pause);
}

BayesianTable::BayesianTable(std::string rowTemplate) : m_rowTemplate(std::move(rowTemplate)) {}

BayesianTable::~BayesianTable() = default;

void BayesianTable::Create()
{
    TraceInstance trace("BayesianTable::Create");
    try {
        // A single stored mail teaches nothing worth judging by.
        if (CountRows() > 1 && ConfigureTable::Int(setting::kUseBayesian) != 0 && FilterActive()) {
            Train();
        }
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "BayesianTable::Create - failed - %s", e.what());
    } catch (const ListBuildAbandoned& e) {
        fwk::Logger::Log(fwk::kLogInfo, "BayesianTable::Create - %s", e.what());
    }
}

void BayesianTable::ActivateBayesianCorpus()
{
    TraceInstance trace("BayesianTable::ActivateBayesianCorpus");
    if (ConfigureTable::Int(setting::kUseBayesian) == 0 || !FilterActive()) {
        return;
    }
    try {
        Train();
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "BayesianTable::ActivateBayesianCorpus - failed - %s", e.what());
    } catch (const ListBuildAbandoned& e) {
        fwk::Logger::Log(fwk::kLogInfo, "BayesianTable::ActivateBayesianCorpus - %s", e.what());
    }
}

void BayesianTable::Train()
{
    ListCache<BayesianCorpus>& classifier = State().classifier;
    classifier.Changed();
    classifier.Publish(&BuildClassifier);
}

std::shared_ptr<const BayesianCorpus> BayesianTable::Classifier()
{
    return State().classifier.Published();
}

std::string BayesianTable::Add(const Pointer<Email>& mail, int spam, SameSubject sameSubject)
{
    TraceInstance trace("BayesianTable::Add");
    m_result.clear();
    if (!mail) {
        return m_result;
    }
    std::string sender = Trim(mail->GetHeaderFrom(), kSenderTrim).ToString();
    // The corpus keeps one row per subject across recipients.
    std::string subject = mail->GetFingerprintSubject();
    std::string body = mail->GetRaw();
    const std::string view = MailRowText::BodyView(*mail);
    const std::string recipients = MailRowText::Field(mail->GetTo());
    for (std::string* text : {&sender, &subject, &body}) {
        if (text->empty()) {
            *text = kMissingText;
        }
    }
    try {
        std::string id;
        CommitWrite([&](SqlLite& db) {
            db.Prepare(kUpsert + ClockTime() + kUpsertEnd);
            db.BindText(1, sender);
            db.BindText(2, subject);
            db.BindBlob(3, body);
            db.BindInt(4, spam);
            db.BindBlob(5, view);
            db.BindText(6, recipients);
            db.BindInt(7, sameSubject == SameSubject::kTakeClass ? 1 : 0);
            const std::optional<SqlRow> row = db.StepRow();
            db.Finalize();
            if (!row || row->size() != 2) {
                throw SQLiteException("BayesianTable::Add - no row id returned");
            }
            id = row->at(0).second;
            const std::string stored = row->at(1).second;
            const std::string merged = MergeRecipients(stored, recipients);
            if (merged == stored) {
                return;
            }
            db.Prepare(kSetRecipients);
            db.BindText(1, merged);
            db.BindText(2, id);
            db.Step();
            db.Finalize();
        });
        m_result = id;
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "BayesianTable::Add - failed - %s", e.what());
        m_result.clear();
        return m_result;
    }
    fwk::Logger::Log(fwk::kLogDebug, "BayesianTable Email ID(%d) added to database...", mail->GetEmailId());
    Count();
    return m_result;
}

std::string BayesianTable::MergeRecipients(const std::string& stored, const std::string& added)
{
    if (stored.empty() || stored == kNoRecipients) {
        return added.empty() || added == kNoRecipients ? stored : added;
    }
    std::string merged = stored;
    // The addresses are stored in angle brackets, so one never matches
    // inside another.
    std::string known = ToLower(stored);
    for (const std::string& address : BracketedAddresses(added)) {
        const std::string lower = ToLower(address);
        if (known.find(lower) != std::string::npos) {
            continue;
        }
        merged += ' ' + address;
        known += ' ' + lower;
    }
    return merged;
}

bool BayesianTable::Write(const char* method, const std::string& sql)
{
    return ExecuteOrLog(sql, std::string("BayesianTable::") + method);
}

void BayesianTable::Delete(int id)
{
    TraceInstance trace("BayesianTable::Delete");
    if (Write("Delete", "delete from bayesian where bayesian_id = " + std::to_string(id) + ";")) {
        Count();
    }
}

bool BayesianTable::Update(int spam, int id)
{
    TraceInstance trace("BayesianTable::Update");
    m_found = false;
    // The returned id tells that a row was there to be set.
    return Write("Update", "update or ignore bayesian set spam = " + std::to_string(spam) +
                               " where bayesian_id = " + std::to_string(id) + " returning bayesian_id;") &&
           m_found;
}

void BayesianTable::ProcessPostMessage(int id, int status)
{
    TraceInstance trace("BayesianTable::ProcessPostMessage");
    if (status == kDeleteStatus) {
        Write("ProcessPostMessage", "delete from bayesian where bayesian_id = " + std::to_string(id) + ";");
        return;
    }
    if (status != kSpam && status != kGood) {
        return;
    }
    Write("ProcessPostMessage", "update or ignore bayesian set spam = " + std::to_string(status) +
                                    " where bayesian_id = " + std::to_string(id) + ";");
}

void BayesianTable::RemoveByDate(const std::string& date)
{
    TraceInstance trace("BayesianTable::RemoveByDate");
    const int rows = GetCorpusCount();
    const int maximum = ConfigureTable::Int(setting::kBayesianMax);
    if (rows < maximum) {
        return;
    }
    // A full corpus learns nothing more: trim one row below the maximum so
    // the next judged mail can be kept. The oldest rows go first.
    m_result.clear();
    if (!Write("RemoveByDate", "delete from bayesian where rowid in   (select rowid from bayesian where "
                               "created_date < " +
                                   Quote(date) + " order by created_date, rowid limit " +
                                   std::to_string(rows - maximum + 1) + ")")) {
        return;
    }
    if (Count() > 1) {
        ActivateBayesianCorpus();
    }
}

void BayesianTable::Clear(const std::string& which)
{
    TraceInstance trace("BayesianTable::Clear");
    std::string sql = "delete from bayesian";
    if (which == kClearGood) {
        sql += " where spam = 0;";
    } else if (which == kClearSpam) {
        sql += " where spam = 1;";
    }
    if (Write("Clear", sql)) {
        Count();
    }
}

std::string BayesianTable::Current(size_t offset, size_t limit)
{
    TraceInstance trace("BayesianTable::Current");
    m_viewLength = std::max(0, ConfigureTable::Int(setting::kViewBodyMax));
    return List(kCurrentColumnsSql + std::string(kCurrentOrder) + PageClause(offset, limit), kListCountSql,
                "BayesianTable::Current");
}

std::string BayesianTable::CurrentFor(const std::vector<std::string>& addresses, size_t offset, size_t limit)
{
    TraceInstance trace("BayesianTable::CurrentFor");
    m_spamCount = 0;
    m_hamCount = 0;
    m_viewLength = std::max(0, ConfigureTable::Int(setting::kViewBodyMax));
    m_reader.emplace();
    for (const std::string& address : addresses) {
        m_reader->push_back("<" + ToLower(address) + ">");
    }
    const std::string condition = AddressedTo(addresses);
    const std::string rows = List(kCurrentColumnsSql + condition + kCurrentOrder + PageClause(offset, limit),
                                  kOwnCountSql + condition, "BayesianTable::CurrentFor");
    m_reader.reset();
    return rows;
}

std::string BayesianTable::List(const std::string& query, const std::string& countQuery, const char* place)
{
    m_result.clear();
    const ListReader::Row row = [this](int argc, char** values) {
        PauseRead();
        doCallBack(argc, values, nullptr);
    };
    try {
        ListReader::Read(query, row);
        const std::string rows = m_result;
        ListReader::Read(countQuery, row);
        m_result = rows;
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "%s - failed - %s", place, e.what());
        m_result = kFailedListing;
    } catch (const ListBuildAbandoned& e) {
        fwk::Logger::Log(fwk::kLogInfo, "%s - %s", place, e.what());
        m_result = kFailedListing;
    }
    return m_result;
}

std::optional<std::string> BayesianTable::Recipients(int id)
{
    TraceInstance trace("BayesianTable::Recipients");
    m_result.clear();
    m_found = false;
    if (!ExecuteOrLog("select email_to from bayesian where bayesian_id = " + std::to_string(id) + ";",
                      "BayesianTable::Recipients") ||
        !m_found) {
        return std::nullopt;
    }
    return m_result;
}

int BayesianTable::Count()
{
    TraceInstance trace("BayesianTable::Count");
    try {
        return CountRows();
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "BayesianTable::Count - failed - %s", e.what());
    }
    return 0;
}

int BayesianTable::CountRows()
{
    State().rows.store(0);
    Execute(kCountQuery);
    return GetCorpusCount();
}

bool BayesianTable::CheckSpam(const Pointer<Email>& mail)
{
    TraceInstance trace("BayesianTable::CheckSpam");
    if (!mail || !FilterActive()) {
        return false;
    }
    // Held for the judgement: a build published meanwhile frees it after.
    const std::shared_ptr<const BayesianCorpus> classifier = Classifier();
    BayesianInteresting judgement(*classifier, kWordsToKeep, kSpamThreshold);
    judgement.AddText(mail->GetRaw());
    if (!judgement.isSpam()) {
        return false;
    }
    mail->SetKnownSpam(true);
    mail->SetQuarantinedBy(static_cast<int>(QuarantineReason::kBayesian));
    return true;
}

bool BayesianTable::IsFull()
{
    return GetCorpusCount() >= ConfigureTable::Int(setting::kBayesianMax);
}

int BayesianTable::GetCorpusCount()
{
    return State().rows.load();
}

int BayesianTable::doCallBack(int argc, char** values, char** /*names*/)
{
    try {
        if (argc == kRecipientColumns) {
            m_found = true;
            m_result = Column(values, 0, "");
        } else if (argc == kOwnCountColumns) {
            m_spamCount = StringToIntDefault(Column(values, 0, kNullNumber), 0);
            m_hamCount = StringToIntDefault(Column(values, 1, kNullNumber), 0);
        } else if (argc == kCountColumns) {
            ReadCounts(values);
        } else if (argc == kCurrentColumns) {
            RenderRow(values);
        }
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "BayesianTable::doCallBack - StdException - %s", e.what());
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "BayesianTable::doCallBack - exception - %s", e.what());
    }
    return 0;
}

void BayesianTable::ReadCounts(char** values)
{
    State().rows.store(StringToIntDefault(Column(values, 0, kNullNumber), 0));
    m_spamCount = StringToIntDefault(Column(values, 1, kNullNumber), 0);
    m_hamCount = StringToIntDefault(Column(values, 2, kNullNumber), 0);
}

void BayesianTable::RenderRow(char** values)
{
    const std::string id = Column(values, 0, kNullNumber);
    std::string sender = Column(values, 1, kNullText);
    const std::string spam = Column(values, 4, kNullNumber);
    const std::string created = Column(values, 5, kNullText);
    // What the page shows is made afresh from the stored mail.
    std::string subject;
    std::string view;
    MailRowText::ConvertRawEmail(Column(values, 3, kNullText), subject, view);
    if (!ReaderMaySee(Column(values, 7, ""), Column(values, 8, ""))) {
        sender = kHiddenSender;
        subject = kHiddenSubject;
        view = kHiddenBody;
    }

    const bool isSpam = spam == kSpamValue;
    const std::string statusImage =
        StringFormat(isSpam ? kSpamImage : kGoodImage, id.c_str(), id.c_str()).ToString();
    const std::string deleteImage =
        StringFormat(isSpam ? kSpamDeleteImage : kGoodDeleteImage, id.c_str(), id.c_str()).ToString();
    const std::string highlight = NextRowHighlight(kOddRowHighlight, kEvenRowHighlight);
    m_result += FillRow(m_rowTemplate, {
                                           {"EmailFromFull", sender, FieldKind::kText},
                                           {"EmailFrom", std::string(Prefix(sender, kSenderLength)), FieldKind::kText},
                                           {"EmailSubject", Shorten(subject, kSubjectLength), FieldKind::kEntityText},
                                           {"EmailCreated", created, FieldKind::kText},
                                           {"DeleteLink", id, FieldKind::kMarkup},
                                           {"StatusLink", id, FieldKind::kMarkup},
                                           {"StatusLink", id, FieldKind::kMarkup},
                                           {"StatusLink", id, FieldKind::kMarkup},
                                           {"ActiveStatus", spam, FieldKind::kText},
                                           {"StatusTitle", statusImage, FieldKind::kMarkup},
                                           {"ActionTitle", deleteImage, FieldKind::kMarkup},
                                           {"OffSet", m_offset, FieldKind::kMarkup},
                                           {"AnchorLink", id, FieldKind::kMarkup},
                                           {"OffSet", m_offset, FieldKind::kMarkup},
                                           {"AnchorLink", id, FieldKind::kMarkup},
                                           {"EmailBody", Shorten(view, static_cast<size_t>(m_viewLength)),
                                            FieldKind::kEntityText},
                                           {"RowHighlight", highlight, FieldKind::kMarkup},
                                           {"RowHighlight", highlight, FieldKind::kMarkup},
                                       });
}

bool BayesianTable::ReaderMaySee(const std::string& recipients, const std::string& owner) const
{
    if (!m_reader) {
        return true;
    }
    // A row from before owners were kept: its text is shown only to one who
    // was its only recipient.
    if (owner.empty()) {
        return ListsOnly(BracketedAddresses(recipients), *m_reader);
    }
    return ListsAny(BracketedAddresses(owner), *m_reader);
}
