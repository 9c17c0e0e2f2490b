// The monitor page of the real program over HTTP on 127.0.0.1: the
// statistics table from stored day rows, the two charts it draws and serves
// itself to the administrator alone, under addresses that name what they
// show, the no-chart image, and two views at once.

#include "admin/system/PieChart3D.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/SMTPTestClient.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/TempDir.h"
#include "tests/web/HttpTestClient.h"
#include "tests/web/PageBrowser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <chrono>
#include <thread>
#include <vector>

using testing::HasSubstr;
using testing::Not;
using testsupport::HttpAnswer;
using testsupport::HttpTestClient;

namespace {

// The eight bytes that open every PNG file. None of them is zero, so the text can be used as a C
// string, both to recognise a chart and to show that an answer holds none. The hex escape ends at
// the P, which is no hex digit.
constexpr const char* kChartImage = "\x89PNG\r\n\x1a\n";

// The defaults stand for "not a PNG": a caller that checks just the width sees 0 and fails as
// well.
struct PngSize {
    bool isPng = false;
    unsigned width = 0;
    unsigned height = 0;
};

// Reads the signature and the header chunk that PNG puts first, without decoding any pixels. It
// proves the kind and size of an image, not its content; for that the cases compare whole bodies
// with DrawPng.
PngSize ReadPngSize(const std::string& bytes)
{
    PngSize size;
    // 24 bytes reach to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk type,
    // 4 each of width and height. The length is tested first because compare throws when its start
    // lies beyond the end of the string.
    if (bytes.size() < 24 || bytes.compare(0, 8, kChartImage) != 0 || bytes.compare(12, 4, "IHDR") != 0) {
        return size;
    }
    // PNG stores numbers with the highest byte first. A width of 650 is 00 00 02 8A: 2 * 256 +
    // 138.
    auto word = [&bytes](size_t at) {
        unsigned value = 0;
        for (size_t i = 0; i < 4; ++i) {
            // Without the cast a byte such as 8A could be a negative char, and its sign bits would
            // spoil the bytes already read.
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        }
        return value;
    };
    size.isPng = true;
    size.width = word(16);
    size.height = word(20);
    return size;
}

// The addresses of the page's two images, the day's first.
std::vector<std::string> ImageAddresses(const std::string& page)
{
    // Captures up to the next quote, so the address comes without its quotes. Static, as building
    // a regex is slow and TwoViewsAtOnceLeaveWholeCharts comes here ten times.
    static const std::regex kImage("<img src=\"([^\"]*)\"");
    std::vector<std::string> addresses;
    for (auto match = std::sregex_iterator(page.begin(), page.end(), kImage); match != std::sregex_iterator();
         ++match) {
        addresses.push_back((*match)[1]);
    }
    return addresses;
}

bool IsChartAddress(const std::string& address)
{
    // regex_match has to fit the whole address, so nothing may follow the 32 lower-case hex
    // digits. The path of the no-chart image does not fit, which is how the cases tell a drawn
    // chart from none.
    static const std::regex kChart("/Monitor\\.srv\\?chart=[0-9a-f]{32}");
    return std::regex_match(address, kChart);
}

// Each case gets its own program, database and copy of the web root, so stored days and charts of
// one case cannot show up in another.
class MonitorGatewayTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The program runs on a copy so that ExpectNoChartFiles can look for files written during
        // the case, and so that such files would not land in the source tree. Recursive, because
        // the charts folder has to come along.
        std::filesystem::copy(ZARN_WEBROOT_DIR, m_webRoot.Path(), std::filesystem::copy_options::recursive);
        testsupport::GatewaySetup setup;
        setup.settings = "use_setup_wizard=0\nroot_document=" + m_webRoot.Path() + "/\n";
        setup.pages = true;
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
        m_webPort = m_gateway.WebPort();
    }

    void TearDown() override { EXPECT_EQ(m_gateway.Stop(), 0); }

    HttpAnswer Exchange(const std::string& raw)
    {
        HttpTestClient client(m_webPort);
        return client.Exchange(raw);
    }

    // The session of the administrator's login through the page's form.
    std::string LogIn()
    {
        // The browser ends with this function and just the session id is handed on; Monitor and
        // Image put it into the cookie of raw requests. EXPECT is used because ASSERT cannot
        // return from a function that gives back a value.
        testsupport::PageBrowser browser(m_webPort);
        EXPECT_TRUE(browser.LogIn("admin", "quinzelt", "/Monitor.srv"));
        return browser.Session();
    }

    HttpAnswer Monitor(const std::string& session, const std::string& query = "")
    {
        return Exchange("GET /Monitor.srv" + query + " HTTP/1.1\r\nCookie: sessionid=" + session + "\r\n\r\n");
    }

    // One stored row per statistic for the local day daysBack days ago.
    void StoreDay(int daysBack, const std::vector<int>& values)
    {
        // The position in the list is the stat_id: by the rows the cases expect, 0 is Processed, 1
        // Emails(ok), 4 Black listed and 6 Grey listed. Zeros are stored as rows too, unlike a
        // statistic that is left out.
        for (size_t id = 0; id < values.size(); ++id) {
            // SQLite works out the date itself, in local time, so the cases need no fixed dates
            // and keep the same distance from today whenever they run.
            m_gateway.Execute("insert into stats_day (stat_id, stat_value, stat_date) values(" + std::to_string(id) +
                              ", " + std::to_string(values[id]) + ", date('now', '-" + std::to_string(daysBack) +
                              " day', 'localtime'));");
        }
    }

    // An image of the page, fetched as the browser showing it does.
    HttpAnswer Image(const std::string& session, const std::string& address)
    {
        // An empty session sends no Cookie header at all, which differs from sending a wrong one.
        // The last line break closes the header block in both cases.
        const std::string cookie = session.empty() ? "" : "Cookie: sessionid=" + session + "\r\n";
        return Exchange("GET " + address + " HTTP/1.1\r\n" + cookie + "\r\n");
    }

    // Only the shipped no-chart image lies in the web root's chart folder.
    void ExpectNoChartFiles() const
    {
        for (const auto& entry : std::filesystem::directory_iterator(m_webRoot.Path() + "/charts")) {
            EXPECT_EQ(entry.path().filename().string(), "nochart.jpg");
        }
    }

    // Declared before the gateway and so destroyed after it: the folder outlives the program that
    // serves from it.
    testsupport::TempDir m_webRoot;
    testsupport::FakeSMTPServer m_mta;
    testsupport::Gateway m_gateway;
    uint16_t m_webPort = 0;
};

TEST_F(MonitorGatewayTest, EmptyStatisticsShowZerosAndNoChart)
{
    const HttpAnswer page = Monitor(LogIn());
    ASSERT_EQ(page.status, 200);
    EXPECT_THAT(page.body, HasSubstr("<tr><td><b>Description</b></td><td><b>Total <br/>(Today)</b></td>"));
    // Eight numbers follow the name: today, the six days before it, and the year in bold. A
    // database without any stored day still gives the full row.
    EXPECT_THAT(page.body, HasSubstr("<tr><td>Processed</td><td>0</td><td>0</td><td>0</td><td>0</td><td>0</td><td>0</td>"
                                     "<td>0</td><td><b>0</b></td></tr>"));
    EXPECT_THAT(page.body, HasSubstr("<tr><td>Bayesian</td><td>0</td>"));
    EXPECT_THAT(ImageAddresses(page.body), testing::ElementsAre("/charts/nochart.jpg", "/charts/nochart.jpg"));
    EXPECT_EQ(Exchange("GET /charts/nochart.jpg HTTP/1.1\r\n\r\n").status, 200);
    ExpectNoChartFiles();
}

TEST_F(MonitorGatewayTest, StoredDaysFillTheirColumnsAndTheYearChart)
{
    // The other counts add up to Processed on each day: 8 + 4 = 12 here, 5 = 5 on the next line, 7
    // = 7 on the last. The day 30 back lies outside the seven day columns and shows up in the year
    // alone, which makes 12 + 5 + 7 = 24 Processed and 8 + 5 = 13 Emails(ok).
    StoreDay(1, {12, 8, 0, 0, 0, 0, 4, 0, 0, 0});
    StoreDay(3, {5, 5, 0, 0, 0, 0, 0, 0, 0, 0});
    StoreDay(30, {7, 0, 0, 0, 7, 0, 0, 0, 0, 0});

    const std::string session = LogIn();
    const HttpAnswer page = Monitor(session);
    ASSERT_EQ(page.status, 200);
    // Today, then yesterday to six days back, then the year.
    EXPECT_THAT(page.body, HasSubstr("<tr><td>Processed</td><td>0</td><td>12</td><td>0</td><td>5</td><td>0</td>"
                                     "<td>0</td><td>0</td><td><b>24</b></td></tr>"));
    EXPECT_THAT(page.body, HasSubstr("<tr><td>Emails(ok)</td><td>0</td><td>8</td><td>0</td><td>5</td><td>0</td>"
                                     "<td>0</td><td>0</td><td><b>13</b></td></tr>"));
    EXPECT_THAT(page.body, HasSubstr("<tr><td>Black listed</td><td>0</td><td>0</td><td>0</td><td>0</td><td>0</td>"
                                     "<td>0</td><td>0</td><td><b>7</b></td></tr>"));
    // Nothing counted today: only the year has a chart.
    const std::vector<std::string> images = ImageAddresses(page.body);
    // ASSERT, because the lines below index both images and must not run on a shorter list.
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0], "/charts/nochart.jpg");
    ASSERT_TRUE(IsChartAddress(images[1])) << images[1];

    const HttpAnswer year = Image(session, images[1]);
    EXPECT_EQ(year.status, 200);
    EXPECT_EQ(year.Header("content-type"), "image/png");
    EXPECT_EQ(year.Header("cache-control"), "no-store");
    const PngSize size = ReadPngSize(year.body);
    EXPECT_TRUE(size.isPng);
    EXPECT_EQ(size.width, 650u);
    EXPECT_EQ(size.height, 260u);
    // Compares byte for byte, which works as long as equal input draws equal bytes. Processed is
    // the sum, 13 + 7 + 4 = 24, and gets no slice of its own; statistics with a year's total of 0
    // are left out.
    EXPECT_EQ(year.body, PieChart3D().DrawPng("", {"Emails(ok)", "Black listed", "Grey listed"}, {13, 7, 4}));
    ExpectNoChartFiles();
}

// A day that lacks rows (one insert of its day failed) shows each total it
// has under its own statistic, in the table and in the year's chart.
TEST_F(MonitorGatewayTest, ADayWithSomeStatisticsShowsEachUnderItsName)
{
    // Ids 2 to 5 and 7 to 9 get no row. Reading the rows by position would put the third value, 4,
    // under the statistic with id 2 instead of id 6. The first pair is spelled out to give the
    // list its type.
    for (const auto& [id, value] : {std::pair{0, 12}, {1, 8}, {6, 4}}) {
        m_gateway.Execute("insert into stats_day (stat_id, stat_value, stat_date) values(" + std::to_string(id) + ", " +
                          std::to_string(value) + ", date('now', '-2 day', 'localtime'));");
    }
    const std::string session = LogIn();
    const HttpAnswer page = Monitor(session);
    EXPECT_THAT(page.body, HasSubstr("<tr><td>Processed</td><td>0</td><td>0</td><td>12</td><td>0</td><td>0</td>"
                                     "<td>0</td><td>0</td><td><b>12</b></td></tr>"));
    EXPECT_THAT(page.body, HasSubstr("<tr><td>Emails(ok)</td><td>0</td><td>0</td><td>8</td><td>0</td><td>0</td>"
                                     "<td>0</td><td>0</td><td><b>8</b></td></tr>"));
    // A statistic without a stored row has to show 0 and not the count of a neighbour.
    EXPECT_THAT(page.body, HasSubstr("<tr><td>Vantrel</td><td>0</td><td>0</td><td>0</td><td>0</td><td>0</td>"
                                     "<td>0</td><td>0</td><td><b>0</b></td></tr>"));
    EXPECT_THAT(page.body, HasSubstr("<tr><td>Grey listed</td><td>0</td><td>0</td><td>4</td><td>0</td><td>0</td>"
                                     "<td>0</td><td>0</td><td><b>4</b></td></tr>"));
    const std::vector<std::string> images = ImageAddresses(page.body);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(Image(session, images[1]).body, PieChart3D().DrawPng("", {"Emails(ok)", "Grey listed"}, {8, 4}));
}

TEST_F(MonitorGatewayTest, TodaysMailFillsTheDayChart)
{
    auto client = m_gateway.Client();
    // Takes the server's greeting, which comes before any command; left unread, it would be taken
    // for the answer to HELO.
    client->ReadReply();
    client->Command("HELO client.test");
    client->Command("MAIL FROM:<someone@sender.test>");
    client->Command("RCPT TO:<user@local.test>");
    client->Command("DATA");
    // After DATA the server stays silent until the line with the single dot, so the mail's lines
    // are sent without waiting for a reply. The empty line parts the headers from the text.
    client->Send("Subject: hello");
    client->Send("");
    client->Send("A plain mail.");
    client->Command(".");
    client->Command("QUIT");

    const std::string session = LogIn();
    HttpAnswer page;
    // The statistics thread takes the mail's counts when it gets to them:
    // wait for the state asserted below, the mail processed and passed,
    // not for a sign that may come first.
    const bool counted = testsupport::WaitUntil([&] {
        // The page is kept outside the lambda, so the checks after the wait see the very answer
        // that met the condition. Fetching it again could show a later state.
        page = Monitor(session);
        return page.body.find("<tr><td>Processed</td><td>1</td>") != std::string::npos &&
               page.body.find("<tr><td>Emails(ok)</td><td>1</td>") != std::string::npos;
    });
    ASSERT_TRUE(counted) << page.body;
    // Today's mail counts in the year as well.
    EXPECT_THAT(page.body, testing::ContainsRegex("<tr><td>Processed</td><td>1</td>(<td>0</td>){6}<td><b>1</b></td>"));
    const std::vector<std::string> images = ImageAddresses(page.body);
    ASSERT_EQ(images.size(), 2u);
    for (const std::string& image : images) {
        ASSERT_TRUE(IsChartAddress(image)) << image;
        const PngSize size = ReadPngSize(Image(session, image).body);
        EXPECT_TRUE(size.isPng) << image;
        EXPECT_EQ(size.width, 650u) << image;
        EXPECT_EQ(size.height, 260u) << image;
    }
}

// After more mail the page links charts of the new counts at new
// addresses, and no chart may be kept by the browser: its cache can never
// show the old picture beside the new table.
TEST_F(MonitorGatewayTest, AfterMoreMailTheChartsAreNewAndNeverCached)
{
    // Yesterday's 3 count in the year alone, so the first view has a year chart and none for
    // today. The one mail sent later gives today 1 and the year 3 + 1 = 4.
    StoreDay(1, {3, 3, 0, 0, 0, 0, 0, 0, 0, 0});
    const std::string session = LogIn();
    const std::vector<std::string> before = ImageAddresses(Monitor(session).body);
    ASSERT_EQ(before.size(), 2u);
    // Fetched before more mail is sent, while the page that links this chart is still the current
    // one.
    const HttpAnswer oldYear = Image(session, before[1]);
    EXPECT_EQ(oldYear.Header("cache-control"), "no-store");
    EXPECT_EQ(oldYear.body, PieChart3D().DrawPng("", {"Emails(ok)"}, {3}));

    auto client = m_gateway.Client();
    client->ReadReply();
    client->Command("HELO client.test");
    client->Command("MAIL FROM:<someone@sender.test>");
    client->Command("RCPT TO:<user@local.test>");
    client->Command("DATA");
    client->Send("Subject: one more");
    client->Send("");
    client->Send("A plain mail.");
    client->Command(".");
    client->Command("QUIT");
    HttpAnswer page;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        page = Monitor(session);
        return page.body.find("<tr><td>Emails(ok)</td><td>1</td>") != std::string::npos;
    })) << page.body;

    const std::vector<std::string> after = ImageAddresses(page.body);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(IsChartAddress(after[0])) << after[0];
    // The address is made from what the chart shows, so going from 3 to 4 has to change it. An
    // unchanged address would mean the page still links the old picture.
    EXPECT_NE(after[1], before[1]) << "the year's chart shows other counts under the same address";
    const HttpAnswer day = Image(session, after[0]);
    const HttpAnswer year = Image(session, after[1]);
    for (const HttpAnswer* chart : {&day, &year}) {
        EXPECT_EQ(chart->status, 200);
        EXPECT_EQ(chart->Header("cache-control"), "no-store");
    }
    EXPECT_EQ(day.body, PieChart3D().DrawPng("", {"Emails(ok)"}, {1}));
    EXPECT_EQ(year.body, PieChart3D().DrawPng("", {"Emails(ok)"}, {4}));
}

TEST_F(MonitorGatewayTest, TwoViewsAtOnceLeaveWholeCharts)
{
    // The nine mails split into 3 passed and six other statistics of 1 each, so the year's chart
    // has seven slices. Today has no counts, which is why the loop looks at images[1].
    StoreDay(2, {9, 3, 1, 1, 1, 1, 1, 1, 0, 0});
    const std::string session = LogIn();
    HttpAnswer first;
    HttpAnswer second;
    for (int round = 0; round < 5; ++round) {
        // The thread writes first and the main thread writes second, so they share no variable
        // while both run. All checks come after join, when first may be read and an ASSERT can
        // leave the case without a running thread behind it.
        std::thread other([&] { first = Monitor(session); });
        second = Monitor(session);
        other.join();
        EXPECT_EQ(first.status, 200);
        EXPECT_EQ(second.status, 200);
        for (const HttpAnswer* page : {&first, &second}) {
            const std::vector<std::string> images = ImageAddresses(page->body);
            ASSERT_EQ(images.size(), 2u);
            const PngSize year = ReadPngSize(Image(session, images[1]).body);
            EXPECT_TRUE(year.isPng && year.width == 650u && year.height == 260u) << "round " << round;
        }
    }
    ExpectNoChartFiles();
}

TEST_F(MonitorGatewayTest, OnlyTheAdministratorSeesThePageAndItsCharts)
{
    // Gives the year a chart, so there is a real address that the visitors below can be refused.
    StoreDay(1, {2, 2, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_THAT(Exchange("GET /Monitor.srv HTTP/1.1\r\n\r\n").body, HasSubstr("name=\"userid\""));
    testsupport::PageBrowser browser(m_webPort);
    ASSERT_TRUE(browser.LogIn("admin", "quinzelt", "/Monitor.srv"));
    const HttpAnswer page = browser.Get("/Monitor.srv");
    EXPECT_THAT(page.body, HasSubstr("Processed"));
    const std::vector<std::string> images = ImageAddresses(page.body);
    ASSERT_EQ(images.size(), 2u);
    ASSERT_TRUE(IsChartAddress(images[1])) << images[1];
    // The administrator gets the chart first. This shows that the address works, so the refusals
    // below are due to the session and not to a missing chart.
    EXPECT_EQ(ReadPngSize(browser.Get(images[1]).body).width, 650u);

    // A visitor, and the administrator once logged out, get the login form
    // in place of the chart, and no template at all.
    struct Visitor {
        const char* name;
        std::string session;
    };
    // The first visitor sends no cookie at all, the second one with a session the program did not
    // give out.
    const Visitor visitors[] = {{"no session", ""}, {"made-up session", std::string(32, 'a')}};
    for (const Visitor& visitor : visitors) {
        SCOPED_TRACE(visitor.name);
        const HttpAnswer chart = Image(visitor.session, images[1]);
        EXPECT_THAT(chart.body, HasSubstr("name=\"userid\""));
        EXPECT_THAT(chart.body, Not(HasSubstr(kChartImage)));
        EXPECT_NE(chart.Header("content-type"), "image/png");
    }
    for (const char* name : {"/MonitorForm.tmpl", "/GeneralForm.tmpl", "/LoginForm.tmpl", "/MainLayout.tmpl"}) {
        // Tried without a session and with the administrator's, which is still valid here:
        // templates are not served to anyone who is logged in either. The mark looked for opens a
        // placeholder and would show a template sent raw.
        for (const std::string& session : {std::string(), browser.Session()}) {
            const HttpAnswer answer = Image(session, name);
            EXPECT_EQ(answer.status, 404) << name;
            EXPECT_THAT(answer.body, Not(HasSubstr("[$"))) << name;
        }
    }
    EXPECT_EQ(Exchange("GET /charts/PieChart3DYear-01.png HTTP/1.1\r\n\r\n").status, 404);
    // Logging out comes after all checks that need the session. The browser then asks for the page
    // and for a chart address that worked before, and both have to be refused.
    EXPECT_THAT(browser.Get("/Monitor.srv?Logout=yes").body, HasSubstr("name=\"userid\""));
    EXPECT_THAT(browser.Get("/Monitor.srv").body, Not(HasSubstr("Processed")));
    EXPECT_THAT(browser.Get(images[1]).body, HasSubstr("name=\"userid\""));
    const HttpAnswer head = Exchange("HEAD /Monitor.srv HTTP/1.1\r\n\r\n");
    EXPECT_EQ(head.status, 501);
}

// A chart no longer held (the program started again, or many views came
// since) is answered 404, not with another chart.
TEST_F(MonitorGatewayTest, AChartNoLongerHeldIsNotFound)
{
    // The login is needed: without it the answer would be the login form and not the 404 under
    // test.
    const std::string session = LogIn();
    // The name has the right form, 32 hex digits, so the request gets as far as the lookup and
    // fails there.
    const HttpAnswer gone = Image(session, "/Monitor.srv?chart=" + std::string(32, '0'));
    EXPECT_EQ(gone.status, 404);
    EXPECT_THAT(gone.body, HasSubstr("This chart is no longer held"));
}

}  // namespace
