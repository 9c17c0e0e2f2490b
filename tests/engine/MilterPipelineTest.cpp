// The filter pipeline on a real database in this process: which filter
// decides, with what result, spam flag, reason and description, what it
// stores, and which settings it reads when.

#include "database/BayesianTable.h"
#include "database/BlackListingTable.h"
#include "database/BypassTable.h"
#include "database/BlackListingIPTable.h"
#include "database/ConfigureTable.h"
#include "database/DatabaseSchema.h"
#include "database/FilterBlackListingTable.h"
#include "database/FilterWhiteListingTable.h"
#include "database/GrayListingFriendsTable.h"
#include "database/WhiteListingIPTable.h"
#include "database/WhiteListingTable.h"
#include "engine/MilterContext.h"
#include "framework/Config.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/FakeDNSServer.h"
#include "tests/support/HeldClock.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::QueryRows;

constexpr const char* kOutsideAddress = "203.0.113.7";

// A mail that, with its defaults, no list names, so a test changes just the field it is about. The
// header has no closing blank line; Judge adds it.
struct Mail {
    std::string client = kOutsideAddress;
    std::string from = "<sender@outside.example>";
    std::vector<std::string> to = {"<rcpt@local.test>"};
    std::string header = "From: Sender <sender@outside.example>\r\nSubject: quarterly figures\r\n";
    std::string body = "The figures for the quarter are attached below.\r\nRegards\r\n";
};

// The result is in network byte order, as inet_pton writes it, and goes to SetClientIP without
// conversion.
uint32_t Address(const std::string& text)
{
    in_addr address{};
    inet_pton(AF_INET, text.c_str(), &address);
    return address.s_addr;
}

// Plays one mail through the context as a session would and returns the verdict. NewEmail has to
// come before the sender, recipients and text, which are dropped while there is no mail. Passing
// the same context again means a further mail of the same session, with the registry settings that
// session began with.
Verdict Judge(MilterContext& context, const Mail& mail)
{
    context.SetClientIP(Address(mail.client));
    context.NewEmail();
    context.SetMailFrom(mail.from);
    for (const std::string& recipient : mail.to) {
        context.AddRecipient(recipient);
    }
    context.AppendHeader(mail.header);
    // The blank line ends the header. A mail with an empty header gets it too, and still counts as
    // empty in the tests below.
    context.AppendHeader("\r\n");
    // As the session does: the first Subject line.
    const size_t subject = mail.header.find("Subject: ");
    if (subject != std::string::npos) {
        // 9 is the length of "Subject: ". In the default header the match is at 39 and the line
        // end at 65, so 65 - 39 - 9 = 17 characters are taken: "quarterly figures". Without a line
        // end the count becomes huge and substr stops at the end of the header.
        context.SetSubject(mail.header.substr(subject + 9, mail.header.find("\r\n", subject) - subject - 9));
    }
    context.AppendBody(mail.body);
    return context.ProcessEmail();
}

// Each call builds its own context, so registry settings changed since the last mail apply to this
// one.
Verdict Judge(const Mail& mail)
{
    MilterContext context;
    return Judge(context, mail);
}

class MilterPipelineTest : public testing::Test {
protected:
    // The block lists and SPF ask this server, which knows no name unless a
    // test adds it.
    void SetUp() override
    {
        // Set again for each test, because each fixture has a DNS server of its own. Lookups go
        // there and not to the machine's resolvers.
        Config::Set("use_dns_servers", "1");
        Config::Set("dns_server1", m_dns.Server());
    }

    // Settings store values are process-wide: each test gives back its own.
    void TearDown() override
    {
        for (const std::string& name : m_registry) {
            Config::Set(name, "");
        }
    }

    // A failed ASSERT_TRUE leaves this helper only; the test that called it goes on, marked as
    // failed. The values live in the test's database, so TearDown does not handle them.
    static void SetDatabase(const std::string& name, const std::string& value)
    {
        ASSERT_TRUE(ConfigureTable().Update(name, value));
    }

    // Takes effect for contexts built afterwards; one that already exists keeps what it read. The
    // name is noted for TearDown, and a name set twice is simply reset twice.
    void SetRegistry(const std::string& name, const std::string& value)
    {
        Config::Set(name, value);
        m_registry.push_back(name);
    }

    testsupport::TestDatabase m_database;
    testsupport::FakeDNSServer m_dns;
    std::vector<std::string> m_registry;
};

TEST_F(MilterPipelineTest, ClientsOfTheSiteArePassedBeforeTheMailIsRead)
{
    // With the default settings an empty mail from outside is discarded, so a pass here shows that
    // trust, AUTH and the local address are looked at before that check.
    Mail empty;
    empty.header.clear();
    empty.body.clear();
    {
        MilterContext context;
        context.SetTrusted(true);
        const Verdict verdict = Judge(context, empty);
        EXPECT_EQ(verdict.result, MilterResult::kContinue);
        EXPECT_EQ(verdict.reason, "Trusted IP");
        EXPECT_EQ(verdict.description, "Trusted IP: IP(203.0.113.7)");
    }
    {
        MilterContext context;
        context.SetClientIP(Address(kOutsideAddress));
        context.NewEmail();
        // AUTH comes after NewEmail and still counts, since it is looked at when the mail is
        // judged. This mail has no sender, recipient or text at all.
        context.SetAuthenticated(true);
        const Verdict verdict = context.ProcessEmail();
        EXPECT_EQ(verdict.result, MilterResult::kContinue);
        EXPECT_EQ(verdict.reason, "Authenticated by MTA");
    }
    // A private address passes without the trust flag; the context Judge builds has neither trust
    // nor AUTH set.
    empty.client = "192.168.1.20";
    const Verdict local = Judge(empty);
    EXPECT_EQ(local.result, MilterResult::kContinue);
    EXPECT_EQ(local.reason, "Local IP");
    EXPECT_FALSE(local.spam);
}

TEST_F(MilterPipelineTest, TheFirstListOrFilterThatKnowsTheMailDecides)
{
    // Left on, grey listing would defer the mail that no filter knows, and the last case would not
    // reach "Not Found in filters".
    SetDatabase("gray_listing", "0");
    WhiteListingIPTable().New("198.51.100.0/24", "partner");
    WhiteListingTable().New("*@friend.example");
    BlackListingTable().New("*@spam.example");
    BlackListingIPTable().New("198.18.0.9", "known spammer");
    constexpr int kSubject = static_cast<int>(FilterField::kSubject);
    constexpr int kBody = static_cast<int>(FilterField::kBody);
    constexpr int kText = static_cast<int>(FilterSearch::kText);
    // The third argument is the name that shows up in the reason, "Custom Filter White::invoices";
    // the fourth is the text looked for, here found in the subject "Invoice 7".
    FilterWhiteListingTable().New(kSubject, kText, "invoices", "Invoice");
    FilterBlackListingTable().New(kBody, kText, "pills", "cheap pills");

    struct Case {
        const char* name;
        Mail mail;
        MilterResult result;
        bool spam;
        const char* reason;
        int quarantinedBy;  // 0: not quarantined
    };
    // Envelope sender and header sender are separate arguments, so that a case can list one and
    // not the other: the reasons end in (S) for the envelope and (H) for the header.
    const auto mail = [](const std::string& client, const std::string& from, const std::string& headerFrom,
                         const std::string& subject, const std::string& body) {
        Mail m;
        m.client = client;
        m.from = from;
        m.header = "From: " + headerFrom + "\r\nSubject: " + subject + "\r\n";
        m.body = body + "\r\n";
        return m;
    };
    // Several mails match more than one entry, which is what proves the order. "s1" comes from a
    // white-listed client but has a black-listed sender and a black-filtered body, and passes.
    // "Invoice 7" passes by the white filter despite the same two marks. "s4" matches both the
    // black filter and the black-listed sender, and the filter gets it: 6 in quarantine, not 3.
    const Case cases[] = {
        {"white-listed client", mail("198.51.100.4", "<a@spam.example>", "a@spam.example", "s1", "cheap pills"),
         MilterResult::kContinue, false, "White Listing IP", 0},
        {"white-listed sender", mail(kOutsideAddress, "<boss@friend.example>", "x@other.example", "s2", "cheap pills"),
         MilterResult::kContinue, false, "White Listing (S)", 0},
        {"white-listed header sender", mail(kOutsideAddress, "<x@other.example>", "boss@friend.example", "s3", "text"),
         MilterResult::kContinue, false, "White Listing (H)", 0},
        {"custom white filter", mail(kOutsideAddress, "<b@spam.example>", "b@spam.example", "Invoice 7", "cheap pills"),
         MilterResult::kContinue, false, "Custom Filter White::invoices", 0},
        {"custom black filter", mail(kOutsideAddress, "<c@spam.example>", "c@spam.example", "s4", "get cheap pills now"),
         MilterResult::kDiscard, true, "Custom Filter Black::pills", 6},
        {"black-listed sender", mail(kOutsideAddress, "<d@spam.example>", "d@other.example", "s5", "hello"),
         MilterResult::kDiscard, true, "Black Listing From (S)", 3},
        {"black-listed header sender", mail(kOutsideAddress, "<e@other.example>", "e@spam.example", "s6", "hello"),
         MilterResult::kDiscard, true, "Black Listing From (H)", 3},
        {"black-listed client", mail("198.18.0.9", "<f@other.example>", "f@other.example", "s7", "hello"),
         MilterResult::kDiscard, true, "Black Listing IP", 3},
        {"no filter knows it", mail(kOutsideAddress, "<g@other.example>", "g@other.example", "s8", "hello"),
         MilterResult::kContinue, false, "Not Found in filters", 0},
    };
    for (const Case& c : cases) {
        const Verdict verdict = Judge(c.mail);
        EXPECT_EQ(verdict.result, c.result) << c.name;
        EXPECT_EQ(verdict.spam, c.spam) << c.name;
        EXPECT_EQ(verdict.reason, c.reason) << c.name;
        // Subject is the last header line in these mails, so the rest of the header is the subject
        // and its line end: "s4\r\n" has 4 characters and the query uses the first 2. The row is
        // found by subject alone, so each case needs a different one.
        const std::string subject = c.mail.header.substr(c.mail.header.find("Subject: ") + 9);
        const auto stored = QueryRows("select quarantined_by_id from quarantined where email_subject = '" +
                                      subject.substr(0, subject.size() - 2) + "';");
        if (c.quarantinedBy == 0) {
            EXPECT_THAT(stored, IsEmpty()) << c.name;
            continue;
        }
        EXPECT_THAT(stored, ElementsAre(std::to_string(c.quarantinedBy))) << c.name;
        EXPECT_EQ(verdict.description, std::string(c.reason) + ": IP(" + c.mail.client + ")") << c.name;
    }
}

TEST_F(MilterPipelineTest, WithoutWildcardsAListedTextInsideTheAddressMatches)
{
    SetDatabase("gray_listing", "0");
    SetRegistry("use_wildcards", "0");
    BlackListingTable().New("spam.example");
    Mail mail;
    mail.from = "<seller@spam.example>";
    const Verdict verdict = Judge(mail);
    EXPECT_EQ(verdict.result, MilterResult::kDiscard);
    EXPECT_EQ(verdict.reason, "Black Listing From (S)");
}

TEST_F(MilterPipelineTest, TheWhiteListedAddressesOfTheSettingsPassTheirClients)
{
    SetDatabase("gray_listing", "0");
    BlackListingTable().New("*@spam.example");
    // The client's address stands last, behind an entry that is no address, so the mail passes
    // only if that entry is skipped and the reading goes on.
    SetRegistry("white_listing_ips", "198.51.100.1; not-an-address ;203.0.113.7");
    Mail mail;
    mail.from = "<seller@spam.example>";
    EXPECT_EQ(Judge(mail).reason, "White Listing IP");

    // The address is still in the list, but with white listing off the same mail falls through to
    // the black-listed sender.
    SetRegistry("use_white_listing", "0");
    EXPECT_EQ(Judge(mail).reason, "Black Listing From (S)");
}

TEST_F(MilterPipelineTest, BypassAndPassThroughModeDeliverSpamFlagged)
{
    SetDatabase("gray_listing", "0");
    BlackListingTable().New("*@spam.example");
    BypassTable().New("postmaster@local.test");
    Mail mail;
    mail.from = "<seller@spam.example>";
    mail.to = {"<postmaster@local.test>"};
    Verdict verdict = Judge(mail);
    EXPECT_EQ(verdict.result, MilterResult::kContinue);
    EXPECT_TRUE(verdict.spam);
    EXPECT_EQ(verdict.reason, "Pass Through");

    // Two recipients: the bypass no longer applies.
    mail.to = {"<postmaster@local.test>", "<rcpt@local.test>"};
    EXPECT_EQ(Judge(mail).result, MilterResult::kDiscard);

    // Action 1 delivers the mail the line above discarded. The spam flag and the black list's
    // reason stay, unlike the bypass, which gives "Pass Through" as its reason.
    SetDatabase("Action", "1");
    verdict = Judge(mail);
    EXPECT_EQ(verdict.result, MilterResult::kContinue);
    EXPECT_TRUE(verdict.spam);
    EXPECT_EQ(verdict.reason, "Black Listing From (S)");
    // Three verdicts, one row: the discarded mail is stored, the two delivered ones are not.
    EXPECT_THAT(QueryRows("select count(*) from quarantined;"), ElementsAre("1"));
}

TEST_F(MilterPipelineTest, TheLanguageBlackListComparesInLowerCase)
{
    SetDatabase("gray_listing", "0");
    SetRegistry("use_black_listing_language", "1");
    // The default mail's language comes out as "unknown". The setting is compared as written, so
    // "Unknown" does not match, while the lower-case name does, even as the second entry of the
    // list.
    SetRegistry("black_listing_language", "Unknown");
    EXPECT_EQ(Judge(Mail()).result, MilterResult::kContinue);

    SetRegistry("black_listing_language", "klingon;unknown");
    const Verdict verdict = Judge(Mail());
    EXPECT_EQ(verdict.result, MilterResult::kDiscard);
    EXPECT_EQ(verdict.reason, "Black Listing Language unknown");
}

TEST_F(MilterPipelineTest, GreyListingDefersTheFirstAttemptAndPassesARetryInTheWindow)
{
    // With SPF on a friend passes as SPF does, before grey listing.
    SetDatabase("use_spf", "0");
    // Held, the clock puts the second attempt at the very moment of the first, however slow the
    // machine; only Advance makes a retry late enough.
    testsupport::HeldClock clock;
    MilterContext context;
    Verdict verdict = Judge(context, Mail());
    EXPECT_EQ(verdict.result, MilterResult::kTempFail);
    EXPECT_EQ(verdict.reason, "Grey Listed");

    // Same sender, recipient and subject, so this is the first mail again, not a new one, and it
    // comes too early.
    verdict = Judge(context, Mail());
    EXPECT_EQ(verdict.result, MilterResult::kTempFailAgain);
    EXPECT_EQ(verdict.reason, "Grey Listed again");

    clock.Advance(std::chrono::minutes(10));
    verdict = Judge(context, Mail());
    EXPECT_EQ(verdict.result, MilterResult::kContinue);
    EXPECT_EQ(verdict.reason, "Grey Listed ok");
    // The retry that passes removes its entry; what remains is the sender among the friends.
    EXPECT_THAT(QueryRows("select count(*) from gray_listing;"), ElementsAre("0"));

    // The sender is a friend now: its next new mail is not deferred.
    Mail next;
    next.header = "From: sender@outside.example\r\nSubject: another matter\r\n";
    verdict = Judge(context, next);
    EXPECT_EQ(verdict.result, MilterResult::kContinue);
    EXPECT_EQ(verdict.reason, "Grey Listed Friend");

    // A sender writing to itself never becomes a friend; a large mail is
    // not grey-listed at all.
    Mail self;
    self.from = "<me@outside.example>";
    self.to = {"<me@outside.example>", "<rcpt@local.test>"};
    EXPECT_EQ(Judge(context, self).result, MilterResult::kTempFail);
    Mail large;
    large.from = "<big@outside.example>";
    // 1048576 is 1 MiB; with the line end the body has 1048578 bytes, and the mail is let through
    // at the first attempt.
    large.body = std::string(1048576, 'x') + "\r\n";
    EXPECT_EQ(Judge(context, large).reason, "Grey listing bypass, max size reached.");
    EXPECT_THAT(QueryRows("select value from gray_listing_friends;"), ElementsAre("sender@outside.example"));
}

// A sender is a recipient only where a recipient is its whole mailbox (in
// the lists' form, letter case aside); such a sender passes as no friend.
TEST_F(MilterPipelineTest, ASenderIsARecipientOnlyAsAWholeMailbox)
{
    // As above, SPF is off so that the answer comes from grey listing: "Grey Listed Friend" when
    // the sender is not among the recipients, "Grey Listed" when it is.
    SetDatabase("use_spf", "0");
    GrayListingFriendsTable().New("s@example.org");
    struct Case {
        const char* from;
        std::vector<std::string> to;
        const char* reason;
    };
    const Case cases[] = {
        {"<s@example.org>", {"<bos@example.org>"}, "Grey Listed Friend"},
        {"<s@example.org>", {"<s@example.org.uk>", "<xs@example.org>"}, "Grey Listed Friend"},
        {"<s@example.org>", {"<s@example.org>"}, "Grey Listed"},
        {"<s@example.org>", {"<rcpt@local.test>", "<S@Example.ORG>"}, "Grey Listed"},
        {"<\"s\"@example.org>", {"<s@example.org>"}, "Grey Listed"},
        {"<s@example.org>", {"<\"s\"@example.org.>"}, "Grey Listed"},
    };
    int subject = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to.back());
        Mail mail;
        mail.from = c.from;
        mail.to = c.to;
        // A new subject for each case keeps it a first attempt; a mail seen before could be
        // answered "Grey Listed again".
        mail.header = "From: s@example.org\r\nSubject: matter " + std::to_string(++subject) + "\r\n";
        EXPECT_EQ(Judge(mail).reason, c.reason);
    }
}

TEST_F(MilterPipelineTest, AnEmptyMailIsDiscardedUnlessTheSettingsSayOtherwise)
{
    Mail empty;
    empty.header.clear();
    empty.body.clear();
    EXPECT_EQ(Judge(empty).result, MilterResult::kDiscard);
    SetRegistry("discard_empty_emails", "0");
    // Grey listing is still on here, yet the mail is passed at once, not deferred.
    EXPECT_EQ(Judge(empty).result, MilterResult::kContinue);
}

TEST_F(MilterPipelineTest, TheBayesianFilterLearnsFromJudgedMailAndCatchesLikeMail)
{
    SetDatabase("gray_listing", "0");
    SetDatabase("use_bayesian", "1");
    BlackListingTable().New("*@spam.example");
    // The black list judges these three as spam, and that verdict is what the filter learns from.
    // Different subjects make them three mails.
    for (const char* subject : {"offer one", "offer two", "offer three"}) {
        Mail spam;
        spam.from = "<seller@spam.example>";
        spam.header = std::string("From: seller@spam.example\r\nSubject: ") + subject + "\r\n";
        spam.body = "Enlarge your portfolio with miraculous pharmaceuticals today\r\n";
        EXPECT_EQ(Judge(spam).result, MilterResult::kDiscard);
    }
    MilterContext context;
    const Verdict clean = Judge(context, Mail());
    EXPECT_EQ(clean.result, MilterResult::kContinue);
    EXPECT_NE(clean.bayesianId, "0");
    // One row for the mail that passed (spam 0) and three for the discarded ones (spam 1).
    EXPECT_THAT(QueryRows("select spam, count(*) from bayesian group by spam order by spam;"),
                ElementsAre("0|1", "1|3"));

    // Up to here mails were only collected. The corpus is activated after all four are stored, so
    // that the next mail is judged by them.
    SetDatabase("bayesian_active", "1");
    BayesianTable().ActivateBayesianCorpus();
    Mail alike;
    // This sender is on no list, so only the wording, shared with the three spam mails, can get
    // the mail discarded.
    alike.from = "<unknown@elsewhere.example>";
    alike.header = "From: unknown@elsewhere.example\r\nSubject: miraculous pharmaceuticals\r\n";
    alike.body = "Enlarge your portfolio with miraculous pharmaceuticals today\r\n";
    const Verdict caught = Judge(alike);
    EXPECT_EQ(caught.result, MilterResult::kDiscard);
    EXPECT_TRUE(caught.spam);
    EXPECT_EQ(caught.reason, "Bayesian");
    EXPECT_THAT(QueryRows("select quarantined_by_id from quarantined where email_from = 'unknown@elsewhere.example';"),
                ElementsAre("8"));
}

TEST_F(MilterPipelineTest, ReportSpamStoresTheDeliveredMailForItsLink)
{
    SetDatabase("gray_listing", "0");
    SetDatabase("use_report_spam", "1");
    MilterContext context;
    const Verdict verdict = Judge(context, Mail());
    EXPECT_EQ(verdict.result, MilterResult::kContinue);
    // The id of the first row in delivered, which the link needs; a verdict without a stored mail
    // has "0".
    EXPECT_EQ(verdict.deliveredId, "1");
    EXPECT_THAT(QueryRows("select email_from, email_subject from delivered;"),
                ElementsAre("sender@outside.example|quarterly figures"));
}

TEST_F(MilterPipelineTest, DatabaseSettingsApplyToTheNextMailRegistrySettingsWaitForTheNextSession)
{
    BlackListingTable().New("*@spam.example");
    // Must be built before use_black_listing is changed: the context keeps the registry settings
    // it read at the start, so the black list still decides the next mail.
    MilterContext context;
    Mail spam;
    spam.from = "<seller@spam.example>";
    SetRegistry("use_black_listing", "0");
    EXPECT_EQ(Judge(context, spam).reason, "Black Listing From (S)");
    EXPECT_EQ(Judge(context, Mail()).result, MilterResult::kTempFail);

    // Unlike the registry setting, this one reaches the open session: the mail after it is no
    // longer deferred. The new subject makes it a different mail, not a retry of the deferred one.
    SetDatabase("gray_listing", "0");
    Mail other;
    other.header = "From: sender@outside.example\r\nSubject: something else\r\n";
    EXPECT_EQ(Judge(context, other).result, MilterResult::kContinue);
    EXPECT_EQ(MilterContext().GetSettings().useBlackListing, false);
}

TEST_F(MilterPipelineTest, ABlockListedClientIsRefusedThenKnownFromTheCache)
{
    SetDatabase("gray_listing", "0");
    m_dns.AddA("7.113.0.203.ip2.rbl.invalid", "127.0.0.2");
    MilterContext context;
    const Verdict listed = Judge(context, Mail());
    EXPECT_EQ(listed.result, MilterResult::kDiscard);
    EXPECT_TRUE(listed.spam);
    EXPECT_EQ(listed.reason, "RBL(ip2.rbl.invalid)");
    EXPECT_EQ(listed.description, "RBL(ip2.rbl.invalid): IP(203.0.113.7)");
    EXPECT_THAT(QueryRows("select quarantined_by_id from quarantined;"), ElementsAre("2"));
    // Counted after the first verdict: the same number after the second mail shows that no
    // question at all was sent for it.
    const size_t asked = m_dns.Questions().size();

    Mail next;
    next.header = "From: sender@outside.example\r\nSubject: another offer\r\n";
    const Verdict cached = Judge(context, next);
    EXPECT_EQ(cached.result, MilterResult::kDiscard);
    EXPECT_EQ(cached.reason, "Vantrel RBL cache");
    EXPECT_EQ(m_dns.Questions().size(), asked);
    EXPECT_THAT(m_database.LogLines(), testing::Contains("Debug: RBL Check - End"));
}

TEST_F(MilterPipelineTest, AnSPFPassSkipsGreyListingAndMakesTheSenderAFriend)
{
    m_dns.AddTXT("outside.example", {"v=spf1 ip4:203.0.113.0/24 -all"});
    MilterContext context;
    const Verdict passed = Judge(context, Mail());
    EXPECT_EQ(passed.result, MilterResult::kContinue);
    EXPECT_EQ(passed.reason, "Not Found in filters");
    EXPECT_THAT(QueryRows("select count(*) from gray_listing;"), ElementsAre("0"));
    EXPECT_THAT(QueryRows("select value from gray_listing_friends;"), ElementsAre("sender@outside.example"));
    // 16 is the DNS type TXT, which holds the SPF record. The block list lookups reach the same
    // server, so a plain count of questions would include them. Each call fetches the list afresh.
    const auto spfQuestions = [&] {
        const auto questions = m_dns.Questions();
        return std::count_if(questions.begin(), questions.end(), [](const auto& q) { return q.type == 16; });
    };
    EXPECT_EQ(spfQuestions(), 1);

    // A friend passes without asking for the record again.
    Mail next;
    next.header = "From: sender@outside.example\r\nSubject: another matter\r\n";
    EXPECT_EQ(Judge(context, next).result, MilterResult::kContinue);
    EXPECT_EQ(spfQuestions(), 1);
    EXPECT_THAT(m_database.LogLines(), testing::Contains(testing::HasSubstr(") (SPF Pass) in cache...")));

    // A sender writing to itself passes but never becomes a friend; a client
    // the record does not name is grey-listed; so is every client with SPF off.
    Mail self;
    self.from = "<me@outside.example>";
    self.to = {"<me@outside.example>", "<rcpt@local.test>"};
    EXPECT_EQ(Judge(context, self).result, MilterResult::kContinue);
    Mail stranger;
    // Outside the /24, so SPF fails. That does not discard the mail; it only loses the way past
    // grey listing.
    stranger.client = "198.51.100.20";
    stranger.from = "<other@outside.example>";
    EXPECT_EQ(Judge(stranger).reason, "Grey Listed");
    EXPECT_THAT(QueryRows("select value from gray_listing_friends;"), ElementsAre("sender@outside.example"));
    SetDatabase("use_spf", "0");
    Mail unchecked;
    // Neither a friend nor seen before, and sent from an address the record names: with SPF on it
    // would have passed, so the deferral is due to the setting.
    unchecked.from = "<third@outside.example>";
    EXPECT_EQ(Judge(unchecked).reason, "Grey Listed");
}

}  // namespace
