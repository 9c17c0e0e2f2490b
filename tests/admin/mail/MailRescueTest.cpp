// The rescue of a stored mail against a fake MTA: what reaches the MTA,
// what the system learns and only after the MTA took the mail, the row's
// mark, the texts, and who may rescue what.

#include "admin/mail/MailRescue.h"
#include "database/ConfigureTable.h"
#include "database/DomainTable.h"
#include "database/UserTable.h"
#include "framework/Config.h"
#include "mail/Mailbox.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/FakeSMTPServer.h"
#include "web/Login.h"
#include "web/WebResponse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testsupport::QueryRows;

namespace {

// The body's fifth line is a lone dot, which SMTP would read as the end of the mail, so a rescue
// has to double it on the wire. The text is spliced into SQL between single quotes and therefore
// may not contain one.
constexpr const char* kBody = "From: a@remote.test\r\nSubject: hello\r\n\r\nline one\r\n.\r\nline three\r\n";
constexpr const char* kTwoRecipients = "<mary@local.test> <bob@local.test>";
// This and the next constant are SQL expressions, not values: they go unquoted into the insert, so
// SQLite works out the time when the row is stored. They stand on either side of the age at which
// a grey sender is learnt as a friend.
constexpr const char* kOld = "datetime('now', '-1 day')";
constexpr const char* kYoung = "datetime('now', '-1 minute')";

// Gives each test its own database and its own fake MTA. The helpers write rows by plain SQL, so a
// test decides exactly what is stored before the rescue reads it.
class MailRescueTest : public testing::Test {
protected:
    // Runs after both members are constructed, so the tables exist and the MTA already has a port.
    // A failed ASSERT here keeps the test body from running against a half-configured gateway.
    void SetUp() override
    {
        // The same text is expected back as the HELO name of a kQuarantined rescue.
        ASSERT_TRUE(ConfigureTable().Update("mta_hostname", "127.0.0.1"));
        ASSERT_TRUE(ConfigureTable().Update("mta_port", m_mta.PortText()));
        ASSERT_TRUE(UserTable().New("mary", "mary-secret", "mary@local.test", "Mary@Local.test", "1"));
    }

    // Stores one grey row and returns its id. The arguments are concatenated into the statement,
    // so from and to may not hold a single quote, and created must be an SQL expression such as
    // kOld. The random email_md5 keeps rows of the same mail apart.
    static int StoreGrey(const std::string& from, const std::string& to, const char* created)
    {
        QueryRows("insert into gray_listing (email_md5, email_from, email_to, email_subject, email_body, created_date) "
                  "values (hex(randomblob(16)), '" + from + "', '" + to + "', 'hello', '" + kBody + "', " + created +
                  ")");
        // The row just inserted is found as the one with the highest id, which holds because the
        // tests add rows one after another.
        return std::stoi(QueryRows("select max(gray_id) from gray_listing").front());
    }

    // Stores one quarantined row and returns its id. The reason also ends the subject, so reason 3
    // gives "hello 3". Passing 1 for rescued makes a mail that counts as sent before, which Rescue
    // sends again only for a value from IssueAgain.
    static int StoreQuarantined(const std::string& from, const std::string& to, int reason, int rescued = 0)
    {
        QueryRows("insert into quarantined (email_from, email_to, email_subject, email_body, quarantined_by_id, "
                  "rescued) values ('" + from + "', '" + to + "', 'hello " + std::to_string(reason) + "', '" + kBody +
                  "', " + std::to_string(reason) + ", " + std::to_string(rescued) + ")");
        return std::stoi(QueryRows("select max(quarantined_id) from quarantined").front());
    }

    // Takes whatever may follow "from", a where clause included, and returns the count as text, so
    // callers compare it with strings such as "0".
    static std::string Count(const std::string& sql) { return QueryRows("select count(*) from " + sql).front(); }

    // Declared before the MTA, so the database is constructed first and destroyed last.
    testsupport::TestDatabase m_database;
    testsupport::FakeSMTPServer m_mta;
};

TEST_F(MailRescueTest, SendsTheStoredMailAsStoredMarksItAndNamesTheRecipients)
{
    const int id = StoreQuarantined("a@remote.test", kTwoRecipients, 3);
    const MailRescue::Outcome outcome = MailRescue(MailRescue::kQuarantined, "admin", true).Rescue(id);

    EXPECT_TRUE(outcome.rescued);
    EXPECT_EQ(outcome.type, "Success");
    // Each recipient with a blank before it: two blanks after the colon.
    EXPECT_EQ(outcome.message, "Successfully rescued email from: a@remote.test to recipients:  mary@local.test "
                               "bob@local.test");
    // The server's record is read only once it is idle; read earlier, it could still lack the
    // closing QUIT.
    ASSERT_TRUE(m_mta.WaitForIdle());
    // The whole dialogue is compared, so an extra or reordered command fails as well. The stored
    // "." arrives as "..", and the single "." after "line three" is the end mark; the body's final
    // line break adds no empty line before it.
    EXPECT_THAT(m_mta.Lines(), ElementsAre("HELO 127.0.0.1", "MAIL FROM:<a@remote.test>", "RCPT TO:<mary@local.test>",
                                           "RCPT TO:<bob@local.test>", "DATA", "From: a@remote.test",
                                           "Subject: hello", "", "line one", "..", "line three", ".", "QUIT"));
    EXPECT_THAT(QueryRows("select rescued from quarantined where quarantined_id = " + std::to_string(id)),
                ElementsAre("1"));
}

// Rows stored before the gateway kept a mail's lines as the MTA reads them
// hold each line as the client sent it, a leading dot still doubled; rows
// stored since hold the lines as read. Either way the MTA stores the mail
// the client meant: no line gains or loses a dot.
TEST_F(MailRescueTest, NoLineOfARescuedMailGainsOrLosesADot)
{
    // One mail in one of the two tables, with the column that tells how its lines are kept.
    struct Case {
        const char* name;
        bool grey;
        int linesAsRead;  // the row's email_body_unstuffed
        const char* body;
    };
    // Both texts are the same mail. Taking one leading dot off each line that has one turns the
    // first into the second: "..one dot" becomes ".one dot", ".no dot" becomes "no dot", ".."
    // becomes "." and "...two dots" becomes "..two dots".
    const char* const kAsSent = "Subject: dots\r\n\r\n..one dot\r\n.no dot\r\n..\r\n...two dots\r\n";
    const char* const kAsRead = "Subject: dots\r\n\r\n.one dot\r\nno dot\r\n.\r\n..two dots\r\n";
    const Case cases[] = {
        {"quarantined before", false, 0, kAsSent},
        {"quarantined since", false, 1, kAsRead},
        {"grey listed before", true, 0, kAsSent},
        {"grey listed since", true, 1, kAsRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server for each case lets the test expect exactly one received mail. It listens
        // on its own port, so mta_port has to be set again before the rescue.
        testsupport::FakeSMTPServer mta;
        ASSERT_TRUE(ConfigureTable().Update("mta_port", mta.PortText()));
        const char* table = c.grey ? "gray_listing" : "quarantined";
        const char* idColumn = c.grey ? "gray_id" : "quarantined_id";
        const int id = c.grey ? StoreGrey("a@remote.test", "<mary@local.test>", kYoung)
                              : StoreQuarantined("a@remote.test", "<mary@local.test>", 3);
        // The helpers store kBody, so the body is replaced afterwards, together with the column
        // that says how to read it. Setting both in one update keeps them matched.
        QueryRows(std::string("update ") + table + " set email_body = '" + c.body + "', email_body_unstuffed = " +
                  std::to_string(c.linesAsRead) + " where " + idColumn + " = " + std::to_string(id));
        const MailRescue::Variant& variant = c.grey ? MailRescue::kGrayListing : MailRescue::kQuarantined;
        EXPECT_TRUE(MailRescue(variant, "admin", true).Rescue(id).rescued);
        ASSERT_TRUE(mta.WaitForIdle());
        ASSERT_EQ(mta.ReceivedMails().size(), 1u);
        // One expected text serves all four cases, whichever form was stored. The server's copy
        // ends without the mail's last line break.
        EXPECT_EQ(mta.ReceivedMails()[0].stored, "Subject: dots\r\n\r\n.one dot\r\nno dot\r\n.\r\n..two dots");
    }
}

TEST_F(MailRescueTest, TheLinkPagesSayHeloLocalhostAndNameTheSubject)
{
    const int id = StoreGrey("a@remote.test", "<mary@local.test>", kYoung);
    // This variant reads the same grey rows as kGrayListing but has its own HELO name and success
    // text, which is HTML and names the subject instead of the recipients.
    const MailRescue::Outcome outcome = MailRescue(MailRescue::kRescueGreyListing, "admin", true).Rescue(id);
    EXPECT_EQ(outcome.message, "Successfully rescued email <br/><br/>from: a@remote.test <br/>subject: hello");
    ASSERT_TRUE(m_mta.WaitForIdle());
    EXPECT_EQ(m_mta.Lines().front(), "HELO localhost");
}

// What a rescue teaches, and that it teaches nothing when the MTA does not
// take the mail.
TEST_F(MailRescueTest, LearnsOnlyOnceTheMTATookTheMail)
{
    // The field grey decides which of the others count: created for grey rows, reason and rescued
    // for quarantined ones. Expected values are strings because query results are compared as
    // text.
    struct Case {
        const char* name;
        bool grey;
        const char* sender;
        const char* created;  // grey rows
        int reason;           // quarantined rows
        int rescued;
        const char* user;
        bool mtaRefuses;
        const char* friends;  // gray_listing_friends values after the rescue
        const char* white;    // white_listing values of group 7
        const char* black;    // black_listing rows left of the one seeded
        const char* corpus;   // bayesian rows
        const char* mailFrom;
    };
    const Case cases[] = {
        {"old grey mail: friend", true, "a@remote.test", kOld, 0, 0, "admin", false, "a@remote.test", "", "1", "0",
         "MAIL FROM:<a@remote.test>"},
        {"young grey mail: no friend", true, "a@remote.test", kYoung, 0, 0, "admin", false, "", "", "1", "0",
         "MAIL FROM:<a@remote.test>"},
        {"young grey mail keeps a sender without @", true, "nobody", kYoung, 0, 0, "admin", false, "", "", "1", "0",
         "MAIL FROM:<nobody>"},
        {"old grey mail without @: null sender", true, "nobody", kOld, 0, 0, "admin", false, "", "", "1", "0",
         "MAIL FROM:<>"},
        {"refused grey mail: no friend", true, "a@remote.test", kOld, 0, 0, "admin", true, "", "", "1", "0",
         "MAIL FROM:<a@remote.test>"},
        {"administrator: white list, off the black list", false, "a@remote.test", nullptr, 3, 0, "admin", false, "",
         "a@remote.test", "0", "0", "MAIL FROM:<a@remote.test>"},
        {"refused: lists untouched", false, "a@remote.test", nullptr, 3, 0, "admin", true, "", "", "1", "0",
         "MAIL FROM:<a@remote.test>"},
        {"mail user: lists untouched", false, "a@remote.test", nullptr, 3, 0, "mary", false, "", "", "1", "0",
         "MAIL FROM:<a@remote.test>"},
        {"Bayesian: corpus, no white list", false, "a@remote.test", nullptr, 8, 0, "admin", false, "", "", "1", "1",
         "MAIL FROM:<a@remote.test>"},
        {"refused Bayesian: no corpus", false, "a@remote.test", nullptr, 8, 0, "admin", true, "", "", "1", "0",
         "MAIL FROM:<a@remote.test>"},
        {"rescued before: nothing learnt", false, "a@remote.test", nullptr, 3, 1, "admin", false, "", "", "1", "0",
         "MAIL FROM:<a@remote.test>"},
        {"quarantined without @: null sender", false, "nobody", nullptr, 3, 0, "admin", false, "", "", "1", "0",
         "MAIL FROM:<>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so what an earlier case taught must go first. The mail
        // rows stay, which is why the mark is later read by id.
        QueryRows("delete from gray_listing_friends; delete from white_listing; delete from black_listing; "
                  "delete from bayesian;");
        // The sender starts on the black list in every case, so a count of "0" proves that the
        // rescue removed him and "1" that it left him alone.
        QueryRows(std::string("insert into black_listing (group_id, value) values (9, '") + c.sender + "')");
        // The reply is set in both directions each round, because a refusal from the case before
        // would otherwise stay in force.
        m_mta.SetReply("MAIL", c.mtaRefuses ? "550 5.7.1 sender refused" : "250 OK");
        // The server's record grows over all cases. This case's HELO is at index before and its
        // MAIL FROM at before + 1; the ASSERT_GT below guards that access.
        const size_t before = m_mta.Lines().size();

        const int id = c.grey ? StoreGrey(c.sender, "<mary@local.test>", c.created)
                              : StoreQuarantined(c.sender, "<mary@local.test>", c.reason, c.rescued);
        const MailRescue::Store store = c.grey ? MailRescue::Store::kGreyListing : MailRescue::Store::kQuarantine;
        // A row already marked as rescued is sent again only with a value issued for it. Without
        // one, the "rescued before" case would end as alreadyRescued and send nothing.
        const std::string again = c.rescued != 0 ? MailRescue::IssueAgain(store, id) : std::string();
        const MailRescue::Outcome outcome = MailRescue(c.grey ? MailRescue::kGrayListing : MailRescue::kQuarantined,
                                                       c.user, c.user == std::string("admin"))
                                                .Rescue(id, again);

        EXPECT_EQ(outcome.rescued, !c.mtaRefuses);
        EXPECT_EQ(outcome.type, c.mtaRefuses ? "Error" : "Success");
        ASSERT_TRUE(m_mta.WaitForIdle());
        ASSERT_GT(m_mta.Lines().size(), before + 1);
        EXPECT_EQ(m_mta.Lines()[before + 1], c.mailFrom);
        // group_concat over no rows yields SQL NULL, which arrives here as the text "NULL" and is
        // turned into the empty string the table uses.
        const std::string friends = QueryRows("select group_concat(value) from gray_listing_friends").front();
        EXPECT_EQ(friends == "NULL" ? "" : friends, c.friends);
        const std::string white = QueryRows("select group_concat(value) from white_listing").front();
        EXPECT_EQ(white == "NULL" ? "" : white, c.white);
        EXPECT_EQ(Count("black_listing"), c.black);
        // A rescued mail enters the corpus as an example of good mail, hence spam = 0.
        EXPECT_EQ(Count("bayesian where spam = 0"), c.corpus);
        const std::string table = c.grey ? "gray_listing where gray_id = " : "quarantined where quarantined_id = ";
        // A refused mail keeps the mark it was stored with; a delivered one ends with 1.
        EXPECT_THAT(QueryRows("select rescued from " + table + std::to_string(id)),
                    ElementsAre(c.mtaRefuses ? std::to_string(c.rescued) : "1"));
    }
}

// The administrator's rescue puts the sender on the white list; a second
// rescue of a mail of his finds him there, which is no failure: both are
// rescued and nothing is logged as an error.
TEST_F(MailRescueTest, ASenderListedByAnEarlierRescueIsNoError)
{
    // Remembers how long the log was, so entries written while the test was set up are not judged
    // below.
    const size_t logged = m_database.LogLines().size();
    // Each round stores its own row with the same sender. The second rescue therefore meets a
    // listed sender but an unmarked mail, and needs no value to send it again.
    for (int round = 0; round < 2; ++round) {
        const int id = StoreQuarantined("a@remote.test", "<mary@local.test>", 3);
        const MailRescue::Outcome outcome = MailRescue(MailRescue::kQuarantined, "admin", true).Rescue(id);
        EXPECT_EQ(outcome.type, "Success") << outcome.message;
        ASSERT_TRUE(m_mta.WaitForIdle());
    }
    // Exactly one element: the second rescue must not add the sender twice.
    EXPECT_THAT(QueryRows("select value from white_listing where group_id = 7"), ElementsAre("a@remote.test"));
    const std::vector<std::string> lines = m_database.LogLines();
    for (size_t i = logged; i < lines.size(); ++i) {
        EXPECT_THAT(lines[i], testing::Not(testing::StartsWith("Error"))) << "an entry already there is no error";
    }
}

// The administrator's rescue delivers the mail whatever its sender, and
// white-lists the sender only as the white list's own check takes it: a
// sender of a local domain (so easily forged) stays off, in any case and
// while use_check_domains_white_listing is 1, and a sender holding "*" or
// "?" changes neither list, where it would stand for a whole domain. The
// message says why.
TEST_F(MailRescueTest, TheWhiteListTakesOnlyWhatItsOwnCheckTakes)
{
    ASSERT_TRUE(DomainTable().New("local.test"));
    struct Case {
        const char* sender;
        const char* checkOwnDomains;  // use_check_domains_white_listing
        const char* white;            // white_listing values of group 7 after
        const char* black;            // black_listing values of group 9 after
        const char* note;             // after the success text
    };
    const Case cases[] = {
        {"boss@local.test", "1", "", "", MailRescue::kOwnDomainSender},
        {"Boss@LOCAL.Test", "1", "", "", MailRescue::kOwnDomainSender},
        {"boss@local.test.", "1", "", "", MailRescue::kOwnDomainSender},
        {"boss@local.test", "0", "boss@local.test", "", nullptr},
        {"*@remote.test", "1", "", "*@remote.test", MailRescue::kPatternSender},
        {"a?c@remote.test", "1", "", "a?c@remote.test", MailRescue::kPatternSender},
        {"\"a b\"@remote.test", "1", "", "", MailRescue::kInvalidSender},
        {"A@Remote.Test", "1", "a@remote.test", "", nullptr},
        // A quoted local part that is a dot-atom is listed as the mail's
        // sender is looked up: as that dot-atom.
        {"\"a\"@remote.test", "1", "a@remote.test", "", nullptr},
        {"\"a\".\"b\"@Remote.Test.", "1", "a.b@remote.test", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sender);
        // Set through a static call and not held by the fixture, so each case sets it anew and the
        // test empties it after the loop.
        Config::Set("use_check_domains_white_listing", c.checkOwnDomains);
        QueryRows("delete from white_listing; delete from black_listing;");
        // Seeded in the form the lists use, not as the mail spells the sender, so that a removal
        // is not missed merely over case or quotes.
        QueryRows(std::string("insert into black_listing (group_id, value) values (9, '") +
                  Mailbox::ListForm(c.sender) + "')");
        const size_t mails = m_mta.ReceivedMails().size();
        const std::string sender = c.sender;
        const int id = StoreQuarantined(sender, "<mary@local.test>", 3);

        const MailRescue::Outcome outcome = MailRescue(MailRescue::kQuarantined, "admin", true).Rescue(id);

        EXPECT_TRUE(outcome.rescued);
        EXPECT_EQ(outcome.type, "Success");
        // The message is HTML, so the quotes of a sender such as "a b" are expected escaped here,
        // while the MTA below must get them raw.
        const std::string rescued = "Successfully rescued email from: " + WebResponse::EscapeHtml(sender) +
                                    " to recipients:  mary@local.test";
        EXPECT_EQ(outcome.message,
                  c.note == nullptr ? rescued : rescued + MailRescue::kNotWhiteListed + c.note);
        ASSERT_TRUE(m_mta.WaitForIdle());
        ASSERT_EQ(m_mta.ReceivedMails().size(), mails + 1);
        // Only the lists use the normalised address; the envelope carries the sender exactly as
        // stored, capitals and trailing dot included.
        EXPECT_EQ(m_mta.ReceivedMails().back().mailFrom, "MAIL FROM:<" + sender + ">");
        const std::string white = QueryRows("select group_concat(value) from white_listing").front();
        EXPECT_EQ(white == "NULL" ? "" : white, c.white);
        const std::string black = QueryRows("select group_concat(value) from black_listing").front();
        EXPECT_EQ(black == "NULL" ? "" : black, c.black);
    }
    Config::Set("use_check_domains_white_listing", "");
}

// The value of a "Send it again?" question is good once and only in the
// session it was shown to; a mail user who views a thousand questions in
// his session never pushes out the administrator's open one.
TEST_F(MailRescueTest, AValueToSendAgainBelongsToItsSession)
{
    // Stored as already rescued, so each attempt below depends on the value it brings.
    const int id = StoreQuarantined("a@remote.test", "<mary@local.test>", 3, 1);
    const MailRescue::Store store = MailRescue::Store::kQuarantine;
    const std::string administrator = "admin-session";
    // Issued before the user's questions, which makes it the oldest open value and the first to go
    // if all sessions shared one limit.
    const std::string opened = MailRescue::IssueAgain(store, id, administrator);
    const std::string user = "user-session";
    std::string usersLast;
    for (int question = 0; question < 5000; ++question) {
        usersLast = MailRescue::IssueAgain(store, id, user);
    }
    // Each call builds a new MailRescue, so the open values must outlive the object; only the
    // session text ties an attempt to its question.
    const auto rescue = [&](const std::string& session, const std::string& again) {
        return MailRescue(MailRescue::kQuarantined, "admin", true, session).Rescue(id, again);
    };
    // The order matters. Both values are first tried in the wrong session and then accepted in
    // their own, which shows that a refused attempt does not use a value up.
    EXPECT_TRUE(rescue(user, opened).alreadyRescued) << "another session's value";
    EXPECT_TRUE(rescue(administrator, usersLast).alreadyRescued) << "another session's value";
    EXPECT_TRUE(rescue(administrator, opened).rescued) << "still open after the user's questions";
    EXPECT_TRUE(rescue(administrator, opened).alreadyRescued) << "good once";
    EXPECT_TRUE(rescue(user, usersLast).rescued);
}

TEST_F(MailRescueTest, ReportsEveryFailureWithTheReasonAndLeavesTheRowUnmarked)
{
    const int id = StoreQuarantined("a@remote.test", kTwoRecipients, 3);
    // The start common to both failures below, compared to the letter, with two blanks at its end;
    // the reason follows directly.
    const std::string failure = "Failed to rescued email from: a@remote.test to recipients:  mary@local.test "
                                "bob@local.test <br/> Problem with smtp connection?  ";

    m_mta.SetReply("RCPT", "550 5.1.1 <mary@local.test>: unknown");
    MailRescue::Outcome outcome = MailRescue(MailRescue::kQuarantined, "admin", true).Rescue(id);
    EXPECT_EQ(outcome.type, "Error");
    EXPECT_FALSE(outcome.rescued);
    // The MTA's reply is shown escaped; nothing after the refused command.
    EXPECT_EQ(outcome.message, failure + "SMTPSocket::CheckResponse - unexpected reply: 550 5.1.1 "
                                         "&lt;mary@local.test&gt;: unknown");
    ASSERT_TRUE(m_mta.WaitForIdle());
    // The first recipient's refusal ends the dialogue: neither bob's RCPT nor DATA may follow, so
    // no recipient gets the mail.
    EXPECT_EQ(m_mta.Lines().back(), "RCPT TO:<mary@local.test>");

    // Accepts recipients again, so the next failure can come only from the server being down. The
    // same row can be tried again without a value because the first failure left it unmarked.
    m_mta.SetReply("RCPT", "250 OK");
    m_mta.SetDown(true);
    outcome = MailRescue(MailRescue::kQuarantined, "admin", true).Rescue(id);
    EXPECT_EQ(outcome.type, "Error");
    // The connection's reason is not fixed text, so only the common start is compared, and the
    // length shows that something follows it.
    EXPECT_THAT(outcome.message, testing::StartsWith(failure));
    EXPECT_GT(outcome.message.size(), failure.size());  // the connection's own reason follows
    m_mta.SetDown(false);

    EXPECT_THAT(QueryRows("select rescued from quarantined"), ElementsAre("0"));
    EXPECT_THAT(QueryRows("select count(*) from white_listing where group_id = 7"), ElementsAre("0"));
}

TEST_F(MailRescueTest, AMailThatCannotBeMarkedIsReportedAsAFailure)
{
    const int id = StoreQuarantined("a@remote.test", "<mary@local.test>", 3);
    // Makes any update of the table fail while reading still works, so the mail goes out and only
    // the marking fails.
    QueryRows("create trigger no_mark before update on quarantined begin select raise(abort, 'read-only'); end");
    const MailRescue::Outcome outcome = MailRescue(MailRescue::kQuarantined, "admin", true).Rescue(id);
    EXPECT_FALSE(outcome.rescued);
    EXPECT_EQ(outcome.type, "Error");
    // The text joins the success message and the note about the mark, since the MTA did take the
    // mail although the outcome counts as an error.
    EXPECT_EQ(outcome.message, std::string("Successfully rescued email from: a@remote.test to recipients:  "
                                           "mary@local.test") +
                                   MailRescue::kNotMarked);
}

TEST_F(MailRescueTest, ARecipientTextWithoutBracketsIsSentButCountsAsFailed)
{
    const int id = StoreQuarantined("a@remote.test", "mary@local.test", 3);
    const MailRescue::Outcome outcome = MailRescue(MailRescue::kQuarantined, "admin", true).Rescue(id);
    EXPECT_EQ(outcome.type, "Error");
    EXPECT_FALSE(outcome.rescued);
    ASSERT_TRUE(m_mta.WaitForIdle());
    // The recipient text goes into the command as stored, without brackets being added.
    EXPECT_THAT(m_mta.Lines(), testing::Contains("RCPT TO:mary@local.test"));
    EXPECT_THAT(QueryRows("select rescued from quarantined"), ElementsAre("0"));
}

TEST_F(MailRescueTest, AMailUserRescuesOnlyMailToHisAddressesAndGoneRowsAreNamed)
{
    // Mary is the second recipient and written in capitals: one matching address among several is
    // enough, and case does not count.
    const int mine = StoreQuarantined("a@remote.test", "<bob@local.test> <MARY@local.test>", 3);
    const int others = StoreQuarantined("a@remote.test", "<rosemary@local.test>", 3);
    const int grey = StoreGrey("a@remote.test", "<bob@local.test>", kOld);

    EXPECT_TRUE(MailRescue(MailRescue::kQuarantined, "mary", false).Rescue(mine).rescued);
    ASSERT_TRUE(m_mta.WaitForIdle());
    // Taken once the server is idle, so lines of the permitted rescue cannot be mistaken for
    // traffic from the refused ones.
    const size_t sent = m_mta.Lines().size();

    struct Refusal {
        // A reference, so the table points at the variant constants themselves and copies nothing.
        const MailRescue::Variant& variant;
        int id;
        const char* message;
    };
    // The id 999 belongs to no row, and the variant decides which of the two "missing" texts is
    // given.
    const Refusal refusals[] = {
        {MailRescue::kQuarantined, others, MailRescue::kNotYours},
        {MailRescue::kRescueGreyListing, grey, MailRescue::kNotYours},
        {MailRescue::kQuarantined, 999, MailRescue::kQuarantineMissing},
        {MailRescue::kGrayListing, 999, MailRescue::kGreyMissing},
    };
    for (const Refusal& refusal : refusals) {
        const MailRescue::Outcome outcome = MailRescue(refusal.variant, "mary", false).Rescue(refusal.id);
        EXPECT_EQ(outcome.message, refusal.message);
        EXPECT_EQ(outcome.type, "Error");
    }
    EXPECT_EQ(m_mta.Lines().size(), sent);  // the MTA heard nothing more
    EXPECT_THAT(QueryRows("select rescued from quarantined order by quarantined_id"), ElementsAre("1", "0"));
    // An administrator may act on a mail whoever its recipients are; an empty user name without
    // that right matches no recipient.
    EXPECT_TRUE(MailRescue(MailRescue::kQuarantined, "admin", true).MayActOn("<rosemary@local.test>"));
    EXPECT_FALSE(MailRescue(MailRescue::kQuarantined, "", false).MayActOn("<rosemary@local.test>"));
}

TEST_F(MailRescueTest, HostileSendersAndSubjectsAreEscapedInTheTexts)
{
    const int id = StoreGrey("<script>x</script>@evil.test", "<mary@local.test>", kYoung);
    // The helper stores a fixed subject, so it is replaced here; no where clause is needed with a
    // single grey row.
    QueryRows("update gray_listing set email_subject = '<img src=x onerror=alert(1)>'");
    const MailRescue::Outcome outcome = MailRescue(MailRescue::kRescueGreyListing, "admin", true).Rescue(id);
    // Only the stored values are escaped. The message's own line break stays markup, so escaping
    // the finished text as a whole would fail here.
    EXPECT_THAT(outcome.message, HasSubstr("from: &lt;script&gt;x&lt;/script&gt;@evil.test <br/>subject: "
                                           "&lt;img src=x onerror=alert(1)&gt;"));
    EXPECT_THAT(outcome.message, testing::Not(HasSubstr("<script>")));
}

}  // namespace
