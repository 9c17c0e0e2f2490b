// The DNS block list page of the real program: the zones with their kind and
// state, adding with a kind, the texts of refused posts, switching a zone off
// and on as the next mail shows, deleting, and that only the administrator
// gets in.

#include "admin/lists/RblListing.h"
#include "tests/admin/lists/ListPageGateway.h"
#include "tests/support/BoundedWait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testsupport::FormValue;
using testsupport::HttpAnswer;
using testsupport::ListPageGateway;
using testsupport::PageBrowser;

namespace {

constexpr const char* kRblPath = "/RblListing.srv";
constexpr const char* kSeeded[] = {"ip1.rbl.invalid", "uri.rbl.invalid", "ip2.rbl.invalid"};

using testsupport::Feedback;

// A row of the list; its links carry the session's token.
std::string Row(const std::string& highlight, const std::string& zone, const std::string& type, bool active,
                const std::string& token)
{
    return "<tr class=\"" + highlight + "\"><td>" + zone + "</td><td>" + type +
           "</td><td><a href=\"/RblListing.srv?ActiveStateLink=" + zone + "&amp;ActiveState=" + (active ? "1" : "0") +
           "&amp;token=" + token + "\">" + (active ? RblListing::kActiveLabel : RblListing::kInactiveLabel) +
           " switch</a></td><td><a href=\"/RblListing.srv?Delete=" + zone + "&amp;token=" + token +
           "\">Delete</a></td></tr>";
}

class RblListingPageTest : public testing::Test {
protected:
    // Block-listed spam does not join the cloud service's cache, which
    // would know the test's next mail, alike, as spam of its own: the
    // block lists alone decide.
    static void SetUpTestSuite() { ListPageGateway::Start("use_rbl_to_vl=0\n"); }
    static void TearDownTestSuite() { ListPageGateway::Stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(ListPageGateway::IsRunning());
        m_admin = std::make_unique<PageBrowser>(ListPageGateway::Get().Admin());
        // Back to the three seeded zones, all on.
        for (const std::string& zone : Zones()) {
            const std::string name = zone.substr(0, zone.find('|'));
            if (std::find(std::begin(kSeeded), std::end(kSeeded), name) == std::end(kSeeded)) {
                m_admin->GetConfirmed(std::string(kRblPath) + "?Delete=" + FormValue(name));
            }
        }
        for (const char* zone : kSeeded) {
            m_admin->Get(std::string(kRblPath) + "?ActiveStateLink=" + zone + "&ActiveState=0");
        }
    }

    // "zone|type|active" in row order.
    static std::vector<std::string> Zones()
    {
        return ListPageGateway::Column("SELECT value, type, active FROM rbl_list ORDER BY rbl_id");
    }

    std::unique_ptr<PageBrowser> m_admin;
};

TEST_F(RblListingPageTest, ListsAddsAndDeletesZones)
{
    HttpAnswer answer = m_admin->Get(kRblPath);
    EXPECT_THAT(answer.body, Not(HasSubstr("[$")));
    EXPECT_THAT(answer.body, HasSubstr(Row("Gray", "ip1.rbl.invalid", "IP", true, m_admin->Token()) + "\n" +
                                       Row("", "uri.rbl.invalid", "URL", true, m_admin->Token()) + "\n" +
                                       Row("Gray", "ip2.rbl.invalid", "IP", true, m_admin->Token())));

    answer = m_admin->Post(kRblPath, "NewAddress=zen.example&RblType=0");
    EXPECT_THAT(answer.body, HasSubstr("<h1>Lists-&gt;Block lists</h1>")) << "a form post keeps the heading";
    EXPECT_THAT(answer.body, HasSubstr(Feedback("Success", "Success")));
    EXPECT_THAT(answer.body, HasSubstr(Row("", "zen.example", "IP", true, m_admin->Token())));
    // Stored in the one domain form.
    EXPECT_THAT(m_admin->Post(kRblPath, "NewAddress=Links.Example.&RblType=1").body,
                HasSubstr(Row("Gray", "links.example", "URL", true, m_admin->Token())));
    EXPECT_THAT(m_admin->Post(kRblPath, "NewAddress=odd.example&RblType=1").body,
                HasSubstr(Row("", "odd.example", "URL", true, m_admin->Token())));

    const std::string notOffered =
        Feedback("Error", "The field RblType holds a value the form does not offer; nothing was changed.");
    const struct {
        std::string form;
        std::string feedback;
    } refused[] = {
        {"NewAddress=zen.example&RblType=1", Feedback("Error", RblListing::kAlreadyListed)},
        {"NewAddress=Zen.Example.&RblType=0", Feedback("Error", RblListing::kAlreadyListed)},
        // A kind the form does not offer (the engine would ask it in neither list).
        {"NewAddress=new.example&RblType=2", notOffered},
        {"NewAddress=new.example&RblType=x", notOffered},
        {"NewAddress=&RblType=x", notOffered},
        {"RblType=1", Feedback("Error", "The field NewAddress is missing from the form; nothing was changed.")},
        // The page always shows one kind ticked.
        {"NewAddress=new.example", Feedback("Error", "The field RblType is missing from the form; nothing was changed.")},
        {"NewAddress=&RblType=0", "<p class=\"feedback \" role=\"status\"></p>"},
    };
    for (const auto& c : refused) {
        EXPECT_THAT(m_admin->Post(kRblPath, c.form).body, HasSubstr(c.feedback)) << c.form;
    }
    EXPECT_THAT(Zones(), ElementsAre("ip1.rbl.invalid|0|1", "uri.rbl.invalid|1|1", "ip2.rbl.invalid|0|1",
                                     "zen.example|0|1", "links.example|1|1", "odd.example|1|1"));

    // A delete names the zone exactly, and asks first; with a switch in the
    // same request it only deletes. A zone it cannot show is refused.
    answer = m_admin->Get(std::string(kRblPath) + "?Delete=Links.Example");
    EXPECT_FALSE(PageBrowser::QuestionOf(answer.body));
    EXPECT_THAT(answer.body, HasSubstr(Feedback("Error", AdminPage::kInvalidKey)));
    const std::string both = std::string(kRblPath) + "?Delete=links.example&ActiveStateLink=odd.example&ActiveState=1";
    answer = m_admin->Get(both);
    ASSERT_TRUE(PageBrowser::QuestionOf(answer.body));
    EXPECT_EQ(PageBrowser::QuestionOf(answer.body)->text, "Delete the block list links.example?");
    EXPECT_THAT(Zones(), testing::Contains("odd.example|1|1")) << "the link alone switches nothing";
    answer = m_admin->GetConfirmed(both);
    EXPECT_THAT(answer.body, Not(HasSubstr("links.example")));
    EXPECT_THAT(Zones(), ElementsAre("ip1.rbl.invalid|0|1", "uri.rbl.invalid|1|1", "ip2.rbl.invalid|0|1",
                                     "zen.example|0|1", "odd.example|1|1"));
}

// A zone is a host name: anything else is refused, and nothing is stored.
TEST_F(RblListingPageTest, AZoneThatIsNoHostNameIsRefused)
{
    const std::string longLabel(300, 'a');
    const std::string refused[] = {
        "zen.example\r\nX-Injected: 1", "zen.example\n", "a b.example", " zen.example", longLabel + ".example",
        std::string(64, 'b') + ".example", "*", "*.example", "127.0.0.1", "10.2.0.192", "[127.0.0.1]", "a..example",
        ".example", "-a.example", "a-.example", "zen.example..", "zen_x.example", "z\xc3\xa9n.example", "a.b:53",
        std::string(120, 'c') + "." + std::string(120, 'c') + "." + std::string(20, 'c'),
    };
    const std::vector<std::string> before = Zones();
    for (const std::string& zone : refused) {
        SCOPED_TRACE(zone);
        EXPECT_THAT(m_admin->Post(kRblPath, "NewAddress=" + FormValue(zone) + "&RblType=0").body,
                    HasSubstr(Feedback("Error", RblListing::kInvalidZone)));
        EXPECT_EQ(Zones(), before);
    }
    // The edges that are host names.
    EXPECT_THAT(m_admin->Post(kRblPath, "NewAddress=" + std::string(63, 'd') + ".example.&RblType=0").body,
                HasSubstr(Feedback("Success", "Success")));
    EXPECT_THAT(m_admin->Post(kRblPath, "NewAddress=2.dnsbl-1.Example&RblType=1").body,
                HasSubstr(Feedback("Success", "Success")));
    EXPECT_THAT(Zones(), testing::IsSupersetOf(std::vector<std::string>{std::string(63, 'd') + ".example|0|1", "2.dnsbl-1.example|1|1"}));
}

TEST_F(RblListingPageTest, ASwitchedZoneIsAskedOrNotForTheNextMail)
{
    ListPageGateway::Get().Program().DNS().AddA("7.113.0.203.ip2.rbl.invalid", "127.0.0.2");
    const std::vector<std::string> mail = {"From: sender@outside.example", "To: rcpt@local.test", "Subject: note", "",
                                           "a plain note"};
    auto send = [&] { return ListPageGateway::SendMail("sender@outside.example", "rcpt@local.test", mail); };

    HttpAnswer answer = m_admin->Get(std::string(kRblPath) + "?ActiveStateLink=ip2.rbl.invalid&ActiveState=1");
    EXPECT_THAT(answer.body, HasSubstr(Row("Gray", "ip2.rbl.invalid", "IP", false, m_admin->Token())));
    EXPECT_EQ(send(), testsupport::kQueued);

    // The shown state goes back; without one the zone goes on, and a state
    // that is no plain number switches nothing.
    m_admin->Get(std::string(kRblPath) + "?ActiveStateLink=ip2.rbl.invalid&ActiveState=0");
    EXPECT_THAT(Zones(), testing::Contains("ip2.rbl.invalid|0|1"));
    m_admin->Get(std::string(kRblPath) + "?ActiveStateLink=ip1.rbl.invalid&ActiveState=1");
    answer = m_admin->Get(std::string(kRblPath) + "?ActiveStateLink=ip1.rbl.invalid&ActiveState=on");
    EXPECT_THAT(answer.body, HasSubstr(Feedback("Error", RblListing::kInvalidState)));
    EXPECT_THAT(Zones(), testing::Contains("ip1.rbl.invalid|0|0"));
    m_admin->Get(std::string(kRblPath) + "?ActiveStateLink=ip1.rbl.invalid");
    EXPECT_THAT(Zones(), testing::Contains("ip1.rbl.invalid|0|1"));
    EXPECT_EQ(send(), testsupport::kRefused);
    EXPECT_THAT(ListPageGateway::Column("SELECT track_description FROM track ORDER BY track_id DESC LIMIT 1"),
                ElementsAre(HasSubstr("RBL(ip2.rbl.invalid)")));
}

// A client a zone listed is remembered (the cache is on, as by default), so
// its next mail is refused without a question; once the zone is switched
// off or deleted, on the page or by another program, its listing ends: the
// next mail is delivered, at once after the page's change and after the
// list watch's next look (about a second) after another program's. A zone
// switched on again asks again.
TEST_F(RblListingPageTest, ACachedListingEndsWithItsZone)
{
    constexpr const char* kZone = "cached.rbl.invalid";
    testsupport::FakeDNSServer& dns = ListPageGateway::Get().Program().DNS();
    dns.AddA(std::string("7.113.0.203.") + kZone, "127.0.0.2");
    auto send = [] {
        return ListPageGateway::SendMail("sender@outside.example", "rcpt@local.test",
                                         {"From: sender@outside.example", "To: rcpt@local.test", "Subject: note", "",
                                          "a plain note"});
    };
    auto byProgram = [](const std::string& sql) { ListPageGateway::Get().Program().Execute(sql); };
    // The questions asked of the zone.
    auto zoneAsked = [&] {
        const std::vector<testsupport::DNSQuestion> questions = dns.Questions();
        return std::count_if(questions.begin(), questions.end(),
                             [](const testsupport::DNSQuestion& question) { return question.name.ends_with(kZone); });
    };
    const std::string switchLink = std::string(kRblPath) + "?ActiveStateLink=" + kZone + "&ActiveState=";
    const struct {
        const char* name;
        std::function<void()> change;
        // The change comes with the list watch's look, not at once.
        bool watched;
    } cases[] = {
        {"switched off on the page", [&] { m_admin->Get(switchLink + "1"); }, false},
        {"deleted on the page", [&] { m_admin->GetConfirmed(std::string(kRblPath) + "?Delete=" + kZone); }, false},
        {"switched off by another program",
         [&] { byProgram(std::string("update rbl_list set active = 0 where value = '") + kZone + "'"); }, true},
        {"deleted by another program",
         [&] { byProgram(std::string("delete from rbl_list where value = '") + kZone + "'"); }, true},
    };
    for (const char* zone : kSeeded) {
        m_admin->Get(std::string(kRblPath) + "?ActiveStateLink=" + zone + "&ActiveState=1");
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_THAT(m_admin->Post(kRblPath, std::string("NewAddress=") + kZone + "&RblType=0").body,
                    HasSubstr(Feedback("Success", "Success")));
        ASSERT_EQ(send(), testsupport::kRefused);
        const auto asked = zoneAsked();
        ASSERT_EQ(send(), testsupport::kRefused);
        ASSERT_EQ(zoneAsked(), asked) << "the listing came from the cache";

        c.change();
        if (c.watched) {
            EXPECT_TRUE(testsupport::WaitUntil([&] { return send() == testsupport::kQueued; }));
        } else {
            EXPECT_EQ(send(), testsupport::kQueued);
        }
        EXPECT_EQ(zoneAsked(), asked) << "a zone switched off is asked nothing";
        m_admin->GetConfirmed(std::string(kRblPath) + "?Delete=" + kZone);
    }

    // Off and on again before the next mail: the zone is asked anew.
    ASSERT_THAT(m_admin->Post(kRblPath, std::string("NewAddress=") + kZone + "&RblType=0").body,
                HasSubstr(Feedback("Success", "Success")));
    ASSERT_EQ(send(), testsupport::kRefused);
    const auto asked = zoneAsked();
    m_admin->Get(switchLink + "1");
    m_admin->Get(switchLink + "0");
    EXPECT_EQ(send(), testsupport::kRefused);
    EXPECT_GT(zoneAsked(), asked) << "the listing before the switch is no more";
    m_admin->GetConfirmed(std::string(kRblPath) + "?Delete=" + kZone);
}

TEST_F(RblListingPageTest, OnlyTheAdministratorGetsIn)
{
    auto user = ListPageGateway::Get().User();
    EXPECT_THAT(user.Get(std::string(kRblPath) + "?Delete=ip1.rbl.invalid").body, HasSubstr(testsupport::kLoginFormMark));
    auto again = ListPageGateway::Get().User();
    EXPECT_THAT(again.Post(kRblPath, "NewAddress=sneaky.example").body, HasSubstr(testsupport::kLoginFormMark));
    auto stranger = ListPageGateway::Get().Browser();
    EXPECT_THAT(stranger.Get(std::string(kRblPath) + "?ActiveStateLink=ip1.rbl.invalid&ActiveState=1").body,
                HasSubstr(testsupport::kLoginFormMark));
    EXPECT_EQ(stranger.Post(kRblPath, "remoteAction=add&NewAddress=sneaky.example").body,
              "{\"remoteActionResponse\":\"failed\", \"message\":\"UserID Password incorrect\"}");
    EXPECT_THAT(Zones(), ElementsAre("ip1.rbl.invalid|0|1", "uri.rbl.invalid|1|1", "ip2.rbl.invalid|0|1"));
}

}  // namespace
