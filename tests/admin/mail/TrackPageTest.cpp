// The tracking page of the real program: listing, searching and paging as
// administrator, a mail user kept to his own addresses, bad offsets, and
// hostile senders and subjects shown escaped.

#include "admin/mail/Track.h"
#include "tests/web/PageGateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

using testing::HasSubstr;
using testing::Not;
using testsupport::HttpAnswer;

namespace {

// One program for the suite; each case starts from the same rows.
class TrackPageTest : public testing::Test {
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
        ASSERT_TRUE(m_gateway.Program().IsRunning());
        m_gateway.Program().Execute("DELETE FROM track");
        // Seven rows, subject-N the N-th oldest; mary gets rows 2, 4 and 6.
        for (int n = 1; n <= 7; ++n) {
            // Stored as the envelope gave them: each address in brackets.
            const std::string to = n % 2 == 0 ? "<mary@local.test>" : "<bob@local.test>";
            m_gateway.Program().Execute(
                "INSERT INTO track (status_id, email_from, email_to, email_subject, track_description, created_date) "
                "VALUES (1, 'sender" + std::to_string(n) + "@remote.test', '" + to + "', 'subject-" +
                std::to_string(n) + "', 'passed', '2026-01-0" + std::to_string(n) + " 10:00:00')");
        }
    }

    static std::vector<int> Subjects(const std::string& body)
    {
        std::vector<int> found;
        for (size_t at = body.find(">subject-"); at != std::string::npos; at = body.find(">subject-", at + 1)) {
            found.push_back(body[at + 9] - '0');
        }
        return found;
    }

    static std::unique_ptr<testsupport::PageGateway>& Gateway()
    {
        static std::unique_ptr<testsupport::PageGateway> gateway;
        return gateway;
    }

    testsupport::PageGateway& m_gateway = *Gateway();
};

TEST_F(TrackPageTest, TheAdministratorPagesThroughTheNewestRows)
{
    auto admin = m_gateway.Admin();
    HttpAnswer page = admin.Post("/Track.srv", "EmailFrom=&EmailTo=&EmailLines=3");
    EXPECT_THAT(page.body, HasSubstr("<h1>Quarantine-&gt;Tracking</h1>")) << "the search keeps the page's heading";
    EXPECT_THAT(Subjects(page.body), testing::ElementsAre(7, 6, 5));
    EXPECT_THAT(page.body, HasSubstr("/Track.srv?Next=3\""));
    EXPECT_THAT(page.body, HasSubstr("/Track.srv?Prev=0\""));
    EXPECT_THAT(page.body, Not(HasSubstr("[$")));

    // The page size is kept in the session; the offset travels in the link.
    page = admin.Get("/Track.srv?Next=3");
    EXPECT_THAT(Subjects(page.body), testing::ElementsAre(4, 3, 2));
    EXPECT_THAT(page.body, HasSubstr("/Track.srv?Next=6\""));
    EXPECT_THAT(page.body, HasSubstr("/Track.srv?Prev=0\""));
    EXPECT_THAT(Subjects(admin.Get("/Track.srv?Next=0&Prev=6").body), testing::ElementsAre(1));
    // Base64 of an offset is read as the offset.
    EXPECT_THAT(Subjects(admin.Get("/Track.srv?Next=Mw==").body), testing::ElementsAre(4, 3, 2));

    for (const char* bad : {"abc", "-3", "3%20OR%201=1", "YWJj"}) {
        page = admin.Get(std::string("/Track.srv?Next=") + bad);
        EXPECT_EQ(page.status, 200) << bad;
        EXPECT_THAT(page.body, HasSubstr(std::string(">") + Track::kBadOffset + "<")) << bad;
        EXPECT_TRUE(Subjects(page.body).empty()) << bad;
    }
}

TEST_F(TrackPageTest, SearchesBySenderAndRefusesTooShortSearches)
{
    auto admin = m_gateway.Admin();
    HttpAnswer page = admin.Post("/Track.srv", "EmailFrom=sender3&EmailTo=&EmailLines=50");
    EXPECT_THAT(Subjects(page.body), testing::ElementsAre(3));
    // The stored search is what the next GET shows.
    EXPECT_THAT(Subjects(admin.Get("/Track.srv").body), testing::ElementsAre(3));

    page = admin.Post("/Track.srv", "EmailFrom=ab&EmailTo=&EmailLines=50");
    EXPECT_THAT(page.body, HasSubstr(std::string(">") + Track::kTooShort + "<"));
    EXPECT_TRUE(Subjects(page.body).empty());
    EXPECT_THAT(page.body, HasSubstr("value=\"ab\""));
    // The refused search left the stored one alone.
    EXPECT_THAT(Subjects(admin.Get("/Track.srv").body), testing::ElementsAre(3));

    page = admin.Post("/Track.srv", "EmailFrom=&EmailTo=mary%40local.test&EmailLines=50");
    EXPECT_THAT(Subjects(page.body), testing::ElementsAre(6, 4, 2));
    // A search that finds nothing says so in one line.
    page = admin.Post("/Track.srv", "EmailFrom=nobody-at-all&EmailTo=&EmailLines=50");
    EXPECT_THAT(page.body, HasSubstr("<p class=\"empty\">No mail found.</p>"));
}

TEST_F(TrackPageTest, AMailUserSeesAndSearchesOnlyHisOwnMail)
{
    // rosemary's address holds mary's.
    m_gateway.Program().Execute(
        "INSERT INTO track (status_id, email_from, email_to, email_subject, track_description, created_date) VALUES "
        "(1, 'sender9@remote.test', '<rosemary@local.test>', 'subject-9', 'passed', '2026-01-09 10:00:00')");
    auto user = m_gateway.User();
    HttpAnswer page = user.Get("/Track.srv");
    EXPECT_THAT(Subjects(page.body), testing::ElementsAre(6, 4, 2));
    EXPECT_THAT(page.body, HasSubstr("<option Selected value=\"mary@local.test\">mary@local.test</option>"));
    EXPECT_THAT(page.body, Not(HasSubstr("UsersAdmin.srv")));  // the user menu, not the administrator's

    // Another's address, or a sender search across everyone, shows nothing
    // of anyone else.
    page = user.Post("/Track.srv", "EmailFrom=&EmailTo=bob%40local.test&EmailLines=50");
    EXPECT_THAT(page.body, HasSubstr(std::string(">") + Track::kNotYours + "<"));
    EXPECT_TRUE(Subjects(page.body).empty());
    page = user.Post("/Track.srv", "EmailFrom=sender&EmailTo=&EmailLines=50");
    EXPECT_THAT(Subjects(page.body), testing::ElementsAre(6, 4, 2));
    page = user.Post("/Track.srv", "EmailFrom=sender3&EmailTo=&EmailLines=50");
    EXPECT_TRUE(Subjects(page.body).empty());
}

TEST_F(TrackPageTest, HostileSendersAndSubjectsAreShownEscaped)
{
    m_gateway.Program().Execute(
        "INSERT INTO track (status_id, email_from, email_to, email_subject, track_description, created_date) VALUES "
        "(1, '<img src=x onerror=alert(1)>@evil.test', 'bob@local.test', '<script>alert(2)</script>', 'passed', "
        "'2026-02-01 10:00:00')");
    auto admin = m_gateway.Admin();
    const HttpAnswer page = admin.Post("/Track.srv", "EmailFrom=%3Cimg&EmailTo=&EmailLines=50");
    EXPECT_THAT(page.body, HasSubstr("&lt;script&gt;"));
    EXPECT_THAT(page.body, HasSubstr("&lt;img"));
    EXPECT_THAT(page.body, Not(HasSubstr("<script>")));
    EXPECT_THAT(page.body, Not(HasSubstr("<img")));
}

}  // namespace
