/*
 * Sends a stored grey-listed or quarantined mail to the configured MTA and then lets the sender
 * lists or the Bayesian corpus learn from it. Rescue keeps a fixed order: reserve the row, read
 * it, check the user's right and the repeat value, plan the learning, deliver, and only then learn
 * and mark the row. A Variant selects the store, the greeting name and the texts, so one path
 * serves both stores. AgainRegistry, shared by all threads behind one mutex, holds the one-use
 * values and the rows in progress. Preview applies the same read and right check without changing
 * anything.
 */
#include "admin/mail/MailRescue.h"

#include "admin/mail/OwnAddresses.h"
#include "database/BayesianTable.h"
#include "database/BlackListingTable.h"
#include "database/ConfigureTable.h"
#include "database/GrayListingFriendsTable.h"
#include "database/GrayListingTable.h"
#include "database/ListValueCheck.h"
#include "database/QuarantinedTable.h"
#include "database/WhiteListingTable.h"
#include "framework/DateTime.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StdException.h"
#include "framework/Trim.h"
#include "framework/net/SMTPSocket.h"
#include "framework/net/SMTPSocketException.h"
#include "mail/Email.h"
#include "mail/Mailbox.h"
#include "web/WebResponse.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace {

constexpr const char* kError = "Error";
constexpr const char* kSuccess = "Success";
constexpr const char* kBayesianReason = "8";
constexpr const char* kNotRescued = "0";
constexpr const char* kAddressTrim = " <>";
constexpr const char* kDefaultHelo = "127.0.0.1";
constexpr int kConnectTimeoutMs = 30000;
// Compared with an age in days: 0.015 * 24 * 60 is 21.6 minutes.
constexpr double kNewMailDays = 0.015;
constexpr std::string_view kWildcards = "*?";

constexpr const char* kSearchFailure =
    "Failed to rescued email from: %s to recipients: %s <br/> Problem with smtp connection?  ";
constexpr const char* kSearchSuccess = "Successfully rescued email from: %s to recipients: %s";
constexpr const char* kLinkSuccess = "Successfully rescued email <br/><br/>from: %s <br/>subject: %s";
constexpr const char* kListsLabel = "White/Black list tables";

// A missing element and an empty one both come back as "", so callers cannot tell them apart.
std::string Value(const std::string& record, const char* name)
{
    return ZarnDatabase::ReadTaggedElement(record, name).value_or("");
}

// The client ends the data with its own line break: the stored text's
// last one would add an empty line to the mail.
std::string DataText(const std::string& stored)
{
    std::string_view text(stored);
    // The two-character break is tested first, since the other test would leave a stray "\r". Only
    // one break goes: "a\r\n\r\n" becomes "a\r\n".
    if (text.ends_with("\r\n")) {
        text.remove_suffix(2);
    } else if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::string Escape(const std::string& text)
{
    return WebResponse::EscapeHtml(text);
}

// The values that let a rescued row be sent again, each good for one
// sending, and the rows being rescued right now: a reload or a second click
// of the same question sends nothing more. Each value belongs to the
// session its question was shown to and is good there only; a session
// keeps its newest kPerOwner values, so the questions one session views
// never push out another's. Past kMaxKept in all, the session holding the
// most loses its oldest.
class AgainRegistry {
public:
    static constexpr size_t kPerOwner = 64;
    static constexpr size_t kMaxKept = 4096;
    // 16 random bytes are 128 bits, written as 32 hex digits.
    static constexpr size_t kValueBytes = 16;

    static AgainRegistry& Instance()
    {
        // Initialised once even when several threads arrive together, and then shared by all
        // requests of the process.
        static AgainRegistry registry;
        return registry;
    }

    std::string Issue(const std::string& owner, MailRescue::Store store, int id)
    {
        std::array<unsigned char, kValueBytes> bytes{};
        // RAND_bytes returns 1 on success. On failure the buffer may still be all zeros, which
        // anyone could guess, so no value is issued at all.
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
            throw StdException("MailRescue - no random value available");
        }
        std::string value;
        for (unsigned char byte : bytes) {
            // The high half comes first: byte 0x3F becomes "3f".
            value += kHex[byte >> 4];
            value += kHex[byte & 0x0F];
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The lookup creates an empty entry for a new session, which the push below fills under
        // the same lock. At 64 values the oldest goes, so the new one makes 64 again.
        if (m_owners[owner].size() >= kPerOwner) {
            DropOldest(owner);
        }
        // Dropping one of the session's own values above already brings the total below the limit,
        // so one new value pushes out at most one old one.
        if (m_values.size() >= kMaxKept) {
            DropOldest(FullestOwner());
        }
        // Both maps are written together: each value in m_values stands in its owner's queue, and
        // DropOldest and Use rely on that when they remove it.
        m_values[value] = {owner, Key(store, id)};
        m_owners[owner].push_back(value);
        return value;
    }

    bool Holds(const std::string& value, const std::string& owner, MailRescue::Store store, int id)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_values.find(value);
        // Value, session and row must all match. The value is not spent here; Use does that after
        // the delivery, so a failed sending leaves it good for another try.
        return found != m_values.end() && found->second.owner == owner && found->second.row == Key(store, id);
    }

    void Use(const std::string& value)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_values.find(value);
        // An unknown value is no error: Rescue calls this after a first rescue too, when no value
        // was needed.
        if (found == m_values.end()) {
            return;
        }
        const auto owner = m_owners.find(found->second.owner);
        // The search cannot miss while the two maps agree, so its result is erased unchecked.
        owner->second.erase(std::find(owner->second.begin(), owner->second.end(), value));
        // An emptied queue is removed, or the map would keep an entry for sessions that hold
        // nothing.
        if (owner->second.empty()) {
            m_owners.erase(owner);
        }
        // Erased last, because the owner's name above is read through this entry.
        m_values.erase(found);
    }

    // False when the row is being rescued already.
    bool Begin(MailRescue::Store store, int id)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // The insert tests and reserves in one step under the lock, so of two simultaneous
        // requests for a row exactly one gets true.
        return m_busy.insert(Key(store, id)).second;
    }

    void End(MailRescue::Store store, int id)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_busy.erase(Key(store, id));
    }

private:
    static constexpr const char* kHex = "0123456789abcdef";
    using RowKey = std::pair<int, int>;
    // The store is part of the key because ids are per table: grey-listed row 5 and quarantined
    // row 5 are different mails.
    static RowKey Key(MailRescue::Store store, int id) { return {static_cast<int>(store), id}; }

    struct Issued {
        std::string owner;
        RowKey row;
    };

    // Called with the lock held.
    void DropOldest(const std::string& owner)
    {
        // Values are appended at the back, so the front is the oldest. It leaves both maps, and a
        // session left without values leaves with it.
        const auto found = m_owners.find(owner);
        if (found == m_owners.end() || found->second.empty()) {
            return;
        }
        m_values.erase(found->second.front());
        found->second.pop_front();
        if (found->second.empty()) {
            m_owners.erase(found);
        }
    }

    // Called with the lock held.
    std::string FullestOwner() const
    {
        // Among sessions holding equally many, max_element takes the first in the map's order.
        const auto fullest = std::max_element(m_owners.begin(), m_owners.end(), [](const auto& a, const auto& b) {
            return a.second.size() < b.second.size();
        });
        return fullest == m_owners.end() ? std::string() : fullest->first;
    }

    // Guards the three containers below; the public methods take it, and the private helpers must
    // not, since the mutex is not recursive.
    std::mutex m_mutex;
    std::map<std::string, Issued> m_values;
    // Each session's values, oldest first.
    std::map<std::string, std::deque<std::string>> m_owners;
    // The rows between Begin and End. They live in memory only, so the reservation holds within
    // this process.
    std::set<RowKey> m_busy;
};

// Holds a row's rescue for its lifetime.
class RescueInProgress {
public:
    RescueInProgress(MailRescue::Store store, int id)
        : m_store(store), m_id(id), m_begun(AgainRegistry::Instance().Begin(store, id))
    {
    }
    ~RescueInProgress()
    {
        // Only the holder that reserved the row releases it; otherwise a refused second request
        // would free the row while the first is still sending.
        if (m_begun) {
            AgainRegistry::Instance().End(m_store, m_id);
        }
    }
    // A copy would release the same row twice, the first time too early.
    RescueInProgress(const RescueInProgress&) = delete;
    RescueInProgress& operator=(const RescueInProgress&) = delete;
    [[nodiscard]] bool Begun() const { return m_begun; }

private:
    MailRescue::Store m_store;
    int m_id;
    bool m_begun;
};

}  // namespace

// The two link variants greet the MTA as "localhost" and name the subject in their outcome. The
// corpus labels are empty here because planning for a grey-listed mail never chooses the corpus.
const MailRescue::Variant MailRescue::kRescueGreyListing{
    Store::kGreyListing,
    "RescueGreyListing::DoRescue - ",
    "localhost",
    "Failed to rescued email <br/><br/>from: %s <br>subject: %s <br/> Problem with smtp connection?  ",
    kLinkSuccess,
    true,
    kListsLabel,
    "",
    "",
};

const MailRescue::Variant MailRescue::kRescueQuarantine{
    Store::kQuarantine,
    "RescueQuarantine::DoRescue - ",
    "localhost",
    "Failed to rescued email <br/><br/>from: %s <br/>subject: %s <br/> Problem with smtp connection?  ",
    kLinkSuccess,
    true,
    kListsLabel,
    "Bayesian tables",
    "Bayesian list tables",
};

// The two search variants leave the greeting name empty, so Deliver takes the configured hostname,
// and their texts name the recipients instead of the subject.
const MailRescue::Variant MailRescue::kGrayListing{
    Store::kGreyListing, "GrayListing::DoRescue - ", "", kSearchFailure, kSearchSuccess, false,
    "GrayListingFriendsTable tables", "", "",
};

const MailRescue::Variant MailRescue::kQuarantined{
    Store::kQuarantine, "Quarantined::DoRescue - ", "", kSearchFailure, kSearchSuccess, false,
    kListsLabel, "bayesian tables", "bayesian tables",
};

MailRescue::MailRescue(const Variant& variant, std::string userId, bool administrator, std::string session)
    : m_variant(variant), m_userId(std::move(userId)), m_administrator(administrator), m_session(std::move(session))
{
}

std::string MailRescue::Fill(const std::string& format, const std::string& first, const std::string& second)
{
    std::string text = format;
    size_t at = 0;
    for (const std::string* value : {&first, &second}) {
        at = text.find("%s", at);
        if (at == std::string::npos) {
            break;
        }
        text.replace(at, 2, *value);
        // The search goes on behind the inserted value, so a "%s" inside it is not taken for the
        // next placeholder: "from %s to %s" with "a%s" and "b" gives "from a%s to b".
        at += value->size();
    }
    return text;
}

bool MailRescue::MayActOn(const std::string& recipientText) const
{
    return m_administrator || OwnAddresses::IsAddressedTo(m_userId, recipientText);
}

std::string MailRescue::IssueAgain(Store store, int id, const std::string& session)
{
    return AgainRegistry::Instance().Issue(session, store, id);
}

MailRescue::Outcome MailRescue::Rescue(int id, const std::string& again)
{
    // Taken before the row is read, so a rescue that ends meanwhile is seen.
    const RescueInProgress inProgress(m_variant.store, id);
    Outcome outcome;
    // Starts as an error, so the early returns below need to set only the message.
    outcome.type = kError;
    Record record;
    if (!Read(id, record)) {
        outcome.message = m_variant.store == Store::kGreyListing ? kGreyMissing : kQuarantineMissing;
        return outcome;
    }
    if (!MayActOn(record.recipientText)) {
        outcome.message = kNotYours;
        return outcome;
    }
    // A reload or a second click must not deliver the mail twice unasked:
    // sending again takes the question's one-use value, and one request at
    // a time rescues a row.
    const bool rescued = WasRescued(record) || !inProgress.Begun();
    // A row already rescued goes on only when this request holds the reservation and brings a
    // value issued to this session for this row. While another request is rescuing the row, even a
    // good value is refused.
    if (rescued && !(inProgress.Begun() && AgainRegistry::Instance().Holds(again, m_session, m_variant.store, id))) {
        outcome.alreadyRescued = true;
        // Tells a repeated request from a first one: a rescued row asked for without a value gives
        // false, while a spent value or a running rescue gives true.
        outcome.repeated = !again.empty() || !inProgress.Begun();
        outcome.message = kAlreadyRescued;
        return outcome;
    }
    // Planned before the delivery, because planning may clear the sender that Deliver uses.
    Learning learning = PlanLearning(record);
    std::string unlisted;
    if (learning == Learning::kLists) {
        // The lists hold the sender in the form they meet it in: a quoted
        // local part that is a dot-atom ("\"a\"@d.test") as that dot-atom.
        learning = PlanListLearning(Mailbox::ListForm(record.sender), unlisted);
    }
    // A failed delivery ends here with nothing learned, marked or spent, so the same request can
    // be tried again.
    if (!Deliver(record, outcome)) {
        return outcome;
    }
    AgainRegistry::Instance().Use(again);
    LearnGuarded(learning, record);
    if (!unlisted.empty()) {
        fwk::Logger::Log(fwk::kLogInfo, "%sthe sender %s was not white-listed", m_variant.logPrefix,
                         record.sender.c_str());
        outcome.message += unlisted;
    }
    // The mail is already out. When the mark fails, the text is added to the success message but
    // the type turns to error, since the row still counts as not rescued and could be sent again.
    if (!MarkRescued(id)) {
        outcome.type = kError;
        outcome.message += kNotMarked;
        return outcome;
    }
    outcome.rescued = true;
    return outcome;
}

bool MailRescue::Preview(int id, Summary& summary, Outcome& outcome) const
{
    outcome.type = kError;
    Record record;
    if (!Read(id, record)) {
        outcome.message = m_variant.store == Store::kGreyListing ? kGreyMissing : kQuarantineMissing;
        return false;
    }
    if (!MayActOn(record.recipientText)) {
        outcome.message = kNotYours;
        return false;
    }
    // Takes no reservation, so the rescued flag is what the row said at this moment; Rescue judges
    // it anew.
    summary = {record.sender, record.subject, record.created, WasRescued(record)};
    outcome.type = kSuccess;
    return true;
}

bool MailRescue::Read(int id, Record& record) const
{
    const std::string encoded = ZarnDatabase::EncodeId(id);
    std::string text;
    // This call supplies the row's tagged text; the rescued mark is written later, by MarkRescued.
    if (m_variant.store == Store::kGreyListing) {
        text = GrayListingTable("").Rescue(encoded);
    } else {
        text = QuarantinedTable("").Rescue(encoded);
    }
    if (text.empty()) {
        return false;
    }
    record.sender = Value(text, "email_from");
    record.recipientText = Value(text, "email_to");
    record.body = Value(text, "email_body");
    record.subject = Value(text, "email_subject");
    record.created = Value(text, "email_created");
    record.reason = Value(text, "email_quarantined_by_id");
    record.rescued = Value(text, "email_rescued");
    return true;
}

bool MailRescue::WasRescued(const Record& record)
{
    // Both an empty flag and "0" count as not rescued; any other text counts as rescued.
    return !record.rescued.empty() && record.rescued != kNotRescued;
}

MailRescue::Learning MailRescue::PlanLearning(Record& record) const
{
    return m_variant.store == Store::kGreyListing ? PlanGreyLearning(record) : PlanQuarantineLearning(record);
}

MailRescue::Learning MailRescue::PlanGreyLearning(Record& record) const
{
    const fwk::DateTime now = fwk::DateTime::Now();
    fwk::DateTime created;
    // A date that cannot be parsed is replaced by the default DateTime, and the age is then
    // reckoned from that.
    if (!created.Parse(record.created)) {
        created = fwk::DateTime();
    }
    const double age = now.GetValue() - created.GetValue();
    fwk::Logger::Log(fwk::kLogDebug, "%ssqlDate::%s, date::%s", m_variant.logPrefix, record.created.c_str(),
                     now.ToDateTimeString().c_str());
    fwk::Logger::Log(fwk::kLogDebug, "%ssqlDate::%f, date::%f, Clock::%f", m_variant.logPrefix, created.GetValue(),
                     now.GetValue(), age);
    // A mail 10 minutes old (about 0.007 days) teaches nothing and keeps its sender as stored; one
    // 30 minutes old (about 0.021) goes on to the sender test.
    if (age < kNewMailDays) {
        return Learning::kNone;
    }
    if (record.sender.find('@') != std::string::npos) {
        return Learning::kFriend;
    }
    // Without an "@" there is no address to list or to name as sender, so Deliver sends the mail
    // with the empty return path "<>".
    record.sender.clear();
    return Learning::kNone;
}

MailRescue::Learning MailRescue::PlanQuarantineLearning(Record& record) const
{
    // Stricter than WasRescued: a row with an empty flag can be delivered without a repeat value,
    // yet it teaches nothing.
    if (record.rescued != kNotRescued) {
        return Learning::kNone;
    }
    // Tested before the sender, because the corpus learns from the mail as a whole. A mail user's
    // rescue may therefore teach the corpus, while the lists change only for the administrator.
    if (record.reason == kBayesianReason) {
        return Learning::kCorpus;
    }
    if (record.sender.find('@') != std::string::npos) {
        return m_administrator ? Learning::kLists : Learning::kNone;
    }
    record.sender.clear();
    return Learning::kNone;
}

MailRescue::Learning MailRescue::PlanListLearning(const std::string& sender, std::string& unlisted)
{
    // The sender is an address: "*" is a legal local part, and as a list
    // value it would stand for every sender of the domain, on the white
    // list as on the black.
    if (sender.find_first_of(kWildcards) != std::string::npos) {
        unlisted = std::string(kNotWhiteListed) + kPatternSender;
        // Nothing is done on either list, so "*@d.test" is not used as a value for the black
        // list's Delete. The refusals below still take the sender off the black list.
        return Learning::kNone;
    }
    switch (ListValueCheck::Check(ListValueCheck::List::kWhiteListing, sender)) {
    case ListValueCheck::Verdict::kTaken:
        return Learning::kLists;
    case ListValueCheck::Verdict::kOwnDomain:
        unlisted = std::string(kNotWhiteListed) + kOwnDomainSender;
        return Learning::kOffBlackList;
    default:
        unlisted = std::string(kNotWhiteListed) + kInvalidSender;
        return Learning::kOffBlackList;
    }
}

void MailRescue::LearnGuarded(Learning learning, const Record& record) const
{
    const char* label = learning == Learning::kCorpus ? m_variant.corpusLabel : m_variant.friendsLabel;
    const char* unknownLabel = learning == Learning::kCorpus ? m_variant.corpusUnknownLabel : m_variant.friendsLabel;
    // The mail has been sent by now. An exception escaping from here would skip MarkRescued and
    // leave the row open to a second sending, so failures are only logged.
    try {
        Learn(learning, record);
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "%sStdException - (%s) %s", m_variant.logPrefix, label, e.what());
    } catch (...) {
        fwk::Logger::Log(fwk::kLogError, "%sunknown error (%s)", m_variant.logPrefix, unknownLabel);
    }
}

void MailRescue::Learn(Learning learning, const Record& record) const
{
    switch (learning) {
    case Learning::kNone: return;
    case Learning::kFriend: {
        GrayListingFriendsTable friends;
        // Stored in list form, like the values for the white and black lists.
        friends.New(Mailbox::ListForm(record.sender));
        return;
    }
    case Learning::kCorpus: {
        Pointer<Email> mail = MakePointer<Email>(true, false, true);
        mail->Create(record.sender, record.recipientText, record.subject, "", record.body);
        BayesianTable corpus("");
        // A rescue corrects the filter: a stored mail of the same subject
        // becomes good mail too.
        (void)corpus.Add(mail, BayesianTable::kGood, BayesianTable::SameSubject::kTakeClass);
        // Follows Add, so the rescued mail is already entered when the corpus is activated.
        corpus.ActivateBayesianCorpus();
        fwk::Logger::Log(fwk::kLogDebug, "%sBayesian - %s", m_variant.logPrefix, record.subject.c_str());
        return;
    }
    case Learning::kLists:
        // A sender rescued before is listed already.
        WhiteListingTable().Ensure(Mailbox::ListForm(record.sender));
        // Uses the same form that PlanListLearning checked. Should Ensure throw, this line is not
        // reached and the black list stays as it was.
        BlackListingTable().Delete(Mailbox::ListForm(record.sender));
        return;
    case Learning::kOffBlackList:
        BlackListingTable().Delete(Mailbox::ListForm(record.sender));
        return;
    }
}

std::string MailRescue::Text(const char* format, const Record& record, const std::string& recipientList) const
{
    // The stored subject is the mail object's entity text: escaped once.
    const std::string named =
        m_variant.namesSubject ? ZarnDatabase::EscapeEntityText(record.subject) : Escape(recipientList);
    // Both values are escaped before they are filled in, because the formats carry HTML of their
    // own, such as "<br/>".
    return Fill(format, Escape(record.sender), named);
}

bool MailRescue::Deliver(const Record& record, Outcome& outcome) const
{
    std::string recipientList;
    for (const std::string& token : SMTPSocket::ExtractAddresses(record.recipientText)) {
        recipientList += ' ' + Trim(token, kAddressTrim).ToString();
    }
    // Set before anything can fail, so a return without success already carries its message; the
    // copy lets the handlers append the exception's text.
    outcome.message = Text(m_variant.failureText, record, recipientList);
    const std::string failure = outcome.message;
    try {
        SMTPSocket socket(0, kConnectTimeoutMs);
        const std::string port = ConfigureTable::Text(setting::kMtaPort);
        // Without a row, the empty host the pages show (no guess at a relay),
        // and the loopback address as the greeting's name.
        const std::string host = ConfigureTable::Shown(setting::kMtaHostname);
        // The variant's name wins; only an empty one leads to the setting.
        const std::string helo = *m_variant.heloName != '\0'
                                     ? std::string(m_variant.heloName)
                                     : ConfigureTable::Get(std::string(setting::kMtaHostname.name), kDefaultHelo);
        socket.Connect(host, port, helo, true);
        // A sender cleared while planning gives "<>", SMTP's null return path.
        socket.SendMail("<" + record.sender + ">", record.recipientText, DataText(record.body));
        // A recipient text without a bracketed address counts as failed
        // even when the MTA took it: nobody can tell where it went.
        if (recipientList.empty()) {
            return false;
        }
    } catch (const SMTPSocketException& e) {
        // The exception's text may repeat what the server answered, and the message is HTML, so it
        // is escaped.
        outcome.message = failure + Escape(e.what());
        fwk::Logger::Log(fwk::kLogError, "%sSMTPSocketException - %s :: %s", m_variant.logPrefix, failure.c_str(),
                         e.what());
        return false;
    } catch (const StdException& e) {
        outcome.message = failure + Escape(e.what());
        fwk::Logger::Log(fwk::kLogError, "%sStdException - (SMTP) %s :: %s", m_variant.logPrefix, failure.c_str(),
                         e.what());
        return false;
    } catch (...) {
        fwk::Logger::Log(fwk::kLogError, "%s(SMTP) unknown error :: %s", m_variant.logPrefix, failure.c_str());
        return false;
    }
    // Reached only when SendMail returned and an address was found; it replaces the failure text
    // set at the start.
    outcome.message = Text(m_variant.successText, record, recipientList);
    outcome.type = kSuccess;
    return true;
}

// Called while Rescue still holds the row's reservation, so a second request in this process finds
// the row either busy or already marked.
bool MailRescue::MarkRescued(int id) const
{
    const std::string encoded = ZarnDatabase::EncodeId(id);
    if (m_variant.store == Store::kGreyListing) {
        return GrayListingTable("").Rescued(encoded);
    }
    return QuarantinedTable("").Rescued(encoded);
}
