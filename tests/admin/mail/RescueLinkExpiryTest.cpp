// An expired login on a rescue link page, with the process's clock held
// by the test: the link shows the login form that returns to it,
// and rescues nothing.

#include "admin/mail/RescueGreyListing.h"
#include "admin/mail/RescueQuarantine.h"
#include "database/UserTable.h"
#include "framework/Base64.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/HeldClock.h"
#include "tests/web/PageBrowser.h"
#include "tests/web/WebServerFixture.h"
#include "web/Login.h"
#include "web/WebDynamicContentHandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

using namespace std::chrono_literals;

// Follows one login past its end on the quarantine rescue page, served from the test's own process
// so that the held clock can move login time without waiting. SetUp registers the servlet and
// stores one user and one quarantined mail addressed to her. The case then logs in, opens the link
// before and after the login's end, and reads the table to see that the mail stayed unrescued.
class RescueLinkExpiryTest : public testsupport::WebServerFixture {
protected:
    void SetUp() override
    {
        WebServerFixture::SetUp();
        WebConfigure::SetDocumentRoot(ZARN_WEBROOT_DIR);
        WebDynamicContentHandler::AddServlet("/RescueQuarantine.srv", MakePointer<RescueQuarantine>());
        ASSERT_TRUE(UserTable().New("mary", "mary-secret", "mary@local.test", "mary@local.test", "1"));
        testsupport::QueryRows("insert into quarantined (email_from, email_to, email_subject, email_body, "
                               "quarantined_by_id) values ('a@remote.test', '<mary@local.test>', 'held mail', "
                               "'Subject: held mail\r\n\r\nline one\r\n', 3)");
    }

    // Both members are built before SetUp runs, so the clock is already held and the database
    // there when the user and the mail are stored.
    testsupport::HeldClock m_clock;
    testsupport::TestDatabase m_database;
};

// Logins last ten minutes unused (the seeded expire_login_minutes).
TEST_F(RescueLinkExpiryTest, AnExpiredLoginGetsTheLoginFormAndRescuesNothing)
{
    // The only mail in the new table has the id 1, which makes the link's value MQ==.
    const std::string link = "/RescueQuarantine.srv?Rescue=" + Base64::Encode("1");
    testsupport::PageBrowser mary(Port());
    ASSERT_TRUE(mary.LogIn("mary", "mary-secret", link));

    m_clock.Advance(9min);
    const std::string shown = mary.Get(link).body;
    EXPECT_THAT(shown, Not(HasSubstr(testsupport::kLoginFormMark))) << "used within its time, the login lasts";
    EXPECT_THAT(shown, HasSubstr("held mail"));

    // Eleven minutes pass the limit of ten even when counted from the visit just made, which was
    // itself nine minutes after the login.
    m_clock.Advance(11min);
    const std::string page = mary.Get(link).body;
    EXPECT_THAT(page, HasSubstr(testsupport::kLoginFormMark));
    EXPECT_THAT(page, HasSubstr(RescueGreyListing::kMustLogin));
    EXPECT_THAT(page, HasSubstr("action=\"" + link + "\""));
    EXPECT_THAT(testsupport::QueryRows("select rescued from quarantined"), ElementsAre("0"));
}

}  // namespace
