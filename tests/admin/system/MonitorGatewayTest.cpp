// The monitor page of the real program over HTTP on 127.0.0.1: the
// statistics table from stored day rows, the two chart files it draws under
// the web root, the no-chart image, and two views at once.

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
#include <fstream>
#include <iterator>
#include <chrono>
#include <thread>

using testing::HasSubstr;
using testing::Not;
using testsupport::HttpAnswer;
using testsupport::HttpTestClient;

namespace {

constexpr const char* kDayChart = "charts/PieChart3DDay-01.png";
constexpr const char* kYearChart = "charts/PieChart3DYear-01.png";

struct PngSize {
    bool isPng = false;
    unsigned width = 0;
    unsigned height = 0;
};

PngSize ReadPngSize(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PngSize size;
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
        return size;
    }
    auto word = [&bytes](size_t at) {
        unsigned value = 0;
        for (size_t i = 0; i < 4; ++i) {
            value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
        }
        return value;
    };
    size.isPng = true;
    size.width = word(16);
    size.height = word(20);
    return size;
}

class MonitorGatewayTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::copy(ZARN_WEBROOT_DIR, m_webRoot.Path(), std::filesystem::copy_options::recursive);
        // Charts a local run may have left in the shipped folder are not this test's.
        for (const char* chart : {kDayChart, kYearChart}) {
            std::filesystem::remove(ChartPath(chart));
        }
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
        for (size_t id = 0; id < values.size(); ++id) {
            m_gateway.Execute("insert into stats_day (stat_id, stat_value, stat_date) values(" + std::to_string(id) +
                              ", " + std::to_string(values[id]) + ", date('now', '-" + std::to_string(daysBack) +
                              " day', 'localtime'));");
        }
    }

    std::string ChartPath(const char* chart) const { return m_webRoot.Path() + "/" + chart; }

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
    EXPECT_THAT(page.body, HasSubstr("<tr><td>Processed</td><td>0</td><td>0</td><td>0</td><td>0</td><td>0</td><td>0</td>"
                                     "<td>0</td><td><b>0</b></td></tr>"));
    EXPECT_THAT(page.body, HasSubstr("<tr><td>Bayesian</td><td>0</td>"));
    EXPECT_THAT(page.body, HasSubstr("src=\"/charts/nochart.jpg\""));
    EXPECT_THAT(page.body, Not(HasSubstr("PieChart3D")));
    EXPECT_FALSE(std::filesystem::exists(ChartPath(kDayChart)));
    EXPECT_FALSE(std::filesystem::exists(ChartPath(kYearChart)));
    EXPECT_EQ(Exchange("GET /charts/nochart.jpg HTTP/1.1\r\n\r\n").status, 200);
}

TEST_F(MonitorGatewayTest, StoredDaysFillTheirColumnsAndTheYearChart)
{
    StoreDay(1, {12, 8, 0, 0, 0, 0, 4, 0, 0, 0});
    StoreDay(3, {5, 5, 0, 0, 0, 0, 0, 0, 0, 0});
    StoreDay(30, {7, 0, 0, 0, 7, 0, 0, 0, 0, 0});

    const HttpAnswer page = Monitor(LogIn());
    ASSERT_EQ(page.status, 200);
    // Today, then yesterday to six days back, then the year.
    EXPECT_THAT(page.body, HasSubstr("<tr><td>Processed</td><td>0</td><td>12</td><td>0</td><td>5</td><td>0</td>"
                                     "<td>0</td><td>0</td><td><b>24</b></td></tr>"));
    EXPECT_THAT(page.body, HasSubstr("<tr><td>Emails(ok)</td><td>0</td><td>8</td><td>0</td><td>5</td><td>0</td>"
                                     "<td>0</td><td>0</td><td><b>13</b></td></tr>"));
    EXPECT_THAT(page.body, HasSubstr("<tr><td>Black listed</td><td>0</td><td>0</td><td>0</td><td>0</td><td>0</td>"
                                     "<td>0</td><td>0</td><td><b>7</b></td></tr>"));
    // Nothing counted today: only the year has a chart.
    EXPECT_THAT(page.body, HasSubstr("src=\"/charts/nochart.jpg\""));
    EXPECT_THAT(page.body, HasSubstr(std::string("src=\"/") + kYearChart + "\""));
    EXPECT_FALSE(std::filesystem::exists(ChartPath(kDayChart)));
    const PngSize year = ReadPngSize(ChartPath(kYearChart));
    EXPECT_TRUE(year.isPng);
    EXPECT_EQ(year.width, 650u);
    EXPECT_EQ(year.height, 260u);

    const HttpAnswer image = Exchange(std::string("GET /") + kYearChart + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.body.compare(0, 4, "\x89PNG"), 0);
}

TEST_F(MonitorGatewayTest, TodaysMailFillsTheDayChart)
{
    auto client = m_gateway.Client();
    client->ReadReply();
    client->Command("HELO client.test");
    client->Command("MAIL FROM:<someone@sender.test>");
    client->Command("RCPT TO:<user@local.test>");
    client->Command("DATA");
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
        page = Monitor(session);
        return page.body.find("<tr><td>Processed</td><td>1</td>") != std::string::npos &&
               page.body.find("<tr><td>Emails(ok)</td><td>1</td>") != std::string::npos;
    });
    ASSERT_TRUE(counted) << page.body;
    // Today's mail counts in the year as well.
    EXPECT_THAT(page.body, testing::ContainsRegex("<tr><td>Processed</td><td>1</td>(<td>0</td>){6}<td><b>1</b></td>"));
    EXPECT_THAT(page.body, HasSubstr(std::string("src=\"/") + kDayChart + "\""));
    EXPECT_THAT(page.body, HasSubstr(std::string("src=\"/") + kYearChart + "\""));
    for (const char* chart : {kDayChart, kYearChart}) {
        const PngSize size = ReadPngSize(ChartPath(chart));
        EXPECT_TRUE(size.isPng) << chart;
        EXPECT_EQ(size.width, 650u) << chart;
        EXPECT_EQ(size.height, 260u) << chart;
    }
}

TEST_F(MonitorGatewayTest, TwoViewsAtOnceLeaveWholeCharts)
{
    StoreDay(2, {9, 3, 1, 1, 1, 1, 1, 1, 0, 0});
    const std::string session = LogIn();
    HttpAnswer first;
    HttpAnswer second;
    for (int round = 0; round < 5; ++round) {
        std::thread other([&] { first = Monitor(session); });
        second = Monitor(session);
        other.join();
        EXPECT_EQ(first.status, 200);
        EXPECT_EQ(second.status, 200);
        const PngSize year = ReadPngSize(ChartPath(kYearChart));
        EXPECT_TRUE(year.isPng && year.width == 650u && year.height == 260u) << "round " << round;
    }
    for (const auto& entry : std::filesystem::directory_iterator(m_webRoot.Path() + "/charts")) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "nochart.jpg" || name == "PieChart3DYear-01.png") << name;
    }
}

TEST_F(MonitorGatewayTest, OnlyTheAdministratorSeesThePage)
{
    EXPECT_THAT(Exchange("GET /Monitor.srv HTTP/1.1\r\n\r\n").body, HasSubstr("name=\"userid\""));
    testsupport::PageBrowser browser(m_webPort);
    ASSERT_TRUE(browser.LogIn("admin", "quinzelt", "/Monitor.srv"));
    EXPECT_THAT(browser.Get("/Monitor.srv").body, HasSubstr("Processed"));
    EXPECT_THAT(browser.Get("/Monitor.srv?Logout=yes").body, HasSubstr("name=\"userid\""));
    EXPECT_THAT(browser.Get("/Monitor.srv").body, Not(HasSubstr("Processed")));
    const HttpAnswer head = Exchange("HEAD /Monitor.srv HTTP/1.1\r\n\r\n");
    EXPECT_EQ(head.status, 501);
}

}  // namespace
