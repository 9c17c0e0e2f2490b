// The trusted, white and black IP list pages of the real program: adding,
// validation, refusals of the database, listing in description order,
// deleting, escaping, and that only the administrator gets in.

#include "admin/lists/IPListPage.h"
#include "tests/web/PageGateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

using testing::HasSubstr;
using testing::Not;
using testsupport::FormValue;
using testsupport::HttpAnswer;

namespace {

struct ListPage {
    const char* name;
    const char* table;
    const char* heading;  // as the page shows it, escaped
};

void PrintTo(const ListPage& page, std::ostream* out)
{
    *out << page.name;
}

constexpr ListPage kListPages[] = {
    {"TrustedIP", "trusted_ip", "Lists-&gt;Trusted IPs"},
    {"WhiteListingIP", "white_listing_ip", "Lists-&gt;White IP list"},
    {"BlackListingIP", "black_listing_ip", "Lists-&gt;Black IP list"},
};

// One program for the suite: each case starts from an empty list, emptied
// through the page, so the program's view of the list stays its own.
class IPListPageTest : public testing::TestWithParam<ListPage> {
protected:
    static void SetUpTestSuite()
    {
        Gateway() = std::make_unique<testsupport::PageGateway>();
        ASSERT_TRUE(Gateway()->Start()) << Gateway()->Program().Failure();
    }
    static void TearDownTestSuite()
    {
        if (Gateway()->Program().IsRunning()) {
            EXPECT_EQ(Gateway()->Stop(), 0) << Gateway()->Program().StandardError();
        }
        Gateway().reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(Gateway()->Program().IsRunning());
        auto admin = m_gateway.Admin();
        for (const std::string& id :
             m_gateway.Program().Query(std::string("SELECT rowid FROM ") + GetParam().table)) {
            admin.GetConfirmed(Path() + "?Delete=" + id);
        }
        ASSERT_TRUE(Rows().empty());
    }

    static std::unique_ptr<testsupport::PageGateway>& Gateway()
    {
        static std::unique_ptr<testsupport::PageGateway> gateway;
        return gateway;
    }

    static std::string Path() { return std::string("/") + GetParam().name + ".srv"; }

    HttpAnswer Add(testsupport::PageBrowser& browser, const std::string& ip, const std::string& description)
    {
        return browser.Post(Path(), "NewIP=" + FormValue(ip) + "&Description=" + FormValue(description));
    }

    std::vector<std::string> Rows()
    {
        return m_gateway.Program().Query(std::string("SELECT ip, description FROM ") + GetParam().table +
                                         " ORDER BY description");
    }

    testsupport::PageGateway& m_gateway = *Gateway();
};

TEST_P(IPListPageTest, AddsListsInDescriptionOrderAndDeletes)
{
    auto admin = m_gateway.Admin();
    const std::string heading = std::string("<h1>") + GetParam().heading + "</h1>";
    HttpAnswer page = admin.Get(Path());
    EXPECT_THAT(page.body, HasSubstr("<tbody>\n<tr class=\"empty\"><td colspan=\"3\">The list is empty.</td></tr>"));
    page = Add(admin, "10.0.0.1", "zeta");
    EXPECT_THAT(page.body, HasSubstr(heading)) << "a form post keeps the page's heading";
    EXPECT_THAT(page.body, HasSubstr("<p class=\"feedback Success\" role=\"status\">Success</p>"));
    // As typed: a range, a quote in the text.
    EXPECT_THAT(Add(admin, "192.168.0.0/16", "alpha's net").body, HasSubstr(">Success<"));
    EXPECT_THAT(Add(admin, "172.16.0.1", "mid").body, HasSubstr(">Success<"));
    EXPECT_THAT(Rows(), testing::ElementsAre("192.168.0.0/16|alpha's net", "172.16.0.1|mid", "10.0.0.1|zeta"));

    page = admin.Get(Path());
    EXPECT_EQ(page.status, 200);
    const size_t alpha = page.body.find("192.168.0.0/16");
    const size_t zeta = page.body.find("10.0.0.1");
    ASSERT_NE(alpha, std::string::npos);
    ASSERT_NE(zeta, std::string::npos);
    EXPECT_LT(alpha, zeta);
    EXPECT_THAT(page.body, HasSubstr("alpha&#39;s net"));
    EXPECT_THAT(page.body, testing::ContainsRegex("<tr class=\"Gray\"><td>192.168.0.0/16"));
    EXPECT_THAT(page.body, Not(HasSubstr("[$")));

    const std::string id = m_gateway.Program().Query(std::string("SELECT rowid FROM ") + GetParam().table +
                                                     " WHERE description = 'zeta'")[0];
    EXPECT_THAT(page.body, HasSubstr(Path() + "?Delete=" + id + "&amp;token=" + admin.Token() + "\""));
    // The delete link asks first; only its answer deletes.
    page = admin.Get(Path() + "?Delete=" + id);
    EXPECT_THAT(page.body, HasSubstr("<p id=\"question\">Delete 10.0.0.1 (zeta) from the list?</p>"));
    EXPECT_EQ(Rows().size(), 3U);
    page = admin.GetConfirmed(Path() + "?Delete=" + id);
    EXPECT_THAT(page.body, HasSubstr(heading));
    EXPECT_THAT(page.body, Not(HasSubstr("10.0.0.1")));
    EXPECT_THAT(page.body, Not(HasSubstr("feedback Error")));
    EXPECT_EQ(Rows().size(), 2U);
    // An unknown key deletes nothing.
    EXPECT_THAT(admin.GetConfirmed(Path() + "?Delete=9999").body, HasSubstr("192.168.0.0/16"));
    EXPECT_EQ(Rows().size(), 2U);
}

TEST_P(IPListPageTest, RefusesBadAddressesAndDoublesKeepOneEntry)
{
    auto admin = m_gateway.Admin();
    const struct {
        const char* ip;
        const char* description;
    } refused[] = {{"256.1.1.1", "too big"}, {"10.0.0", "three"}, {"mail.example", "no digits"},
                   {"10.0.0.1", ""}, {"", "no address"},
                   // Only the whole value counts: no prefix beyond 32, nothing after it.
                   {"1.2.3.4/33", "prefix too long"}, {"1.2.3.4/", "no prefix"}, {"1.2.3.4/3x", "prefix text"},
                   {"1.2.3.4\r\n", "line break"}, {"1.2.3.4\n", "line feed"}, {"x1.2.3.4", "before"},
                   {"1.2.3.4 ", "blank after"}, {" 1.2.3.4", "blank before"}, {"1.2.3.4.5", "five"},
                   // Forms the C library reads as other addresses: octal, hex, short.
                   {"127.020.0.9", "octal 127.16.0.9"}, {"127.010.0.9", "octal 127.8.0.9"},
                   {"01.2.3.4", "leading zero"}, {"010.010.010.010", "octal 8.8.8.8"},
                   {"000.0.0.0", "zeros"}, {"10.0.0.1/08", "prefix zero"}, {"0x7f.0.0.1", "hex"},
                   {"0x7f000001", "one hex number"}, {"127.1", "short"}, {"2130706433", "one number"},
                   // A network of 0.0.0.0 holds no address.
                   {"0.0.0.0", "nothing"}, {"0.0.0.0/0", "nothing at all"}};
    EXPECT_THAT(Add(admin, "10.9.9.9", "kept").body, HasSubstr(">Success<"));
    const std::string all = std::string("SELECT * FROM ") + GetParam().table + " ORDER BY 1";
    const std::vector<std::string> before = m_gateway.Program().Query(all);
    for (const auto& c : refused) {
        EXPECT_THAT(Add(admin, c.ip, c.description).body,
                    HasSubstr("<p class=\"feedback Error\" role=\"status\">Invalid IP must be xxx.xxx.xxx.xxx</p>"))
            << c.ip;
        EXPECT_EQ(m_gateway.Program().Query(all), before) << c.ip;
    }
    admin.GetConfirmed(Path() + "?Delete=" + m_gateway.Program().Query(std::string("SELECT rowid FROM ") +
                                                                      GetParam().table)[0]);
    EXPECT_TRUE(Rows().empty());

    EXPECT_THAT(Add(admin, "10.0.0.1", "first").body, HasSubstr(">Success<"));
    // The database refuses an address or a description listed already.
    const std::string notStored = std::string("<p class=\"feedback Error\" role=\"status\">") + IPListPage::kNotStored;
    EXPECT_THAT(Add(admin, "10.0.0.1", "second").body, HasSubstr(notStored));
    EXPECT_THAT(Add(admin, "10.0.0.2", "first").body, HasSubstr(notStored));
    EXPECT_THAT(Rows(), testing::ElementsAre("10.0.0.1|first"));
    EXPECT_THAT(Add(admin, "10.1.0.0/16", "range").body, HasSubstr(">Success<"));
    EXPECT_THAT(Add(admin, "10.2.0.0/32", "one").body, HasSubstr(">Success<"));
}

TEST_P(IPListPageTest, AMalformedDeleteKeyGetsThePageErrorAndDeletesNothing)
{
    auto admin = m_gateway.Admin();
    Add(admin, "10.0.0.1", "kept");
    for (const std::string key : {"1%20OR%201=1", "abc", "1;DELETE", "-"}) {
        const HttpAnswer page = admin.Get(Path() + "?Delete=" + key);
        EXPECT_EQ(page.status, 200) << key;
        EXPECT_THAT(page.body, HasSubstr(std::string(">") + IPListPage::kInvalidKey + "<")) << key;
    }
    EXPECT_EQ(Rows().size(), 1U);
}

TEST_P(IPListPageTest, HostileDescriptionsAreShownEscaped)
{
    auto admin = m_gateway.Admin();
    const HttpAnswer page = Add(admin, "10.0.0.1", "<script>alert(1)</script>&\"");
    EXPECT_THAT(page.body, Not(HasSubstr("<script>")));
    EXPECT_THAT(page.body, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;&amp;&quot;"));
}

TEST_P(IPListPageTest, OnlyTheAdministratorGetsIn)
{
    auto user = m_gateway.User();
    EXPECT_THAT(user.Get(Path()).body, HasSubstr(testsupport::kLoginFormMark));
    // The refused visit changed nothing: the user's own pages stay open.
    EXPECT_THAT(user.Get("/Quarantined.srv").body, Not(HasSubstr(testsupport::kLoginFormMark)));

    auto again = m_gateway.User();
    const HttpAnswer post = Add(again, "10.0.0.1", "sneaky");
    EXPECT_THAT(post.body, HasSubstr(testsupport::kLoginFormMark));
    EXPECT_THAT(post.body, Not(HasSubstr("UserID Password incorrect"))) << "no login was tried";
    EXPECT_TRUE(Rows().empty());

    auto stranger = m_gateway.Browser();
    EXPECT_THAT(stranger.Get(Path() + "?Delete=1").body, HasSubstr(testsupport::kLoginFormMark));

    auto admin = m_gateway.Admin();
    EXPECT_THAT(admin.Get(Path()).body, HasSubstr(Path().substr(1) + "?Logout=yes"));
    // Only the exact word logs out.
    EXPECT_THAT(admin.Get(Path() + "?Logout=YES").body, Not(HasSubstr(testsupport::kLoginFormMark)));
    EXPECT_THAT(admin.Get(Path() + "?Logout=yes").body, HasSubstr(testsupport::kLoginFormMark));
    EXPECT_THAT(admin.Get(Path()).body, HasSubstr(testsupport::kLoginFormMark));

    const HttpAnswer head = m_gateway.Browser().Head(Path());
    EXPECT_EQ(head.status, 501);
}

INSTANTIATE_TEST_SUITE_P(Lists, IPListPageTest, testing::ValuesIn(kListPages),
                         [](const testing::TestParamInfo<ListPage>& info) { return info.param.name; });

}  // namespace
