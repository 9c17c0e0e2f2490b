// While the set-up wizard is open, a flood of requests that would act
// without the set-up code, from one address, with the process's clock held
// by the test: each is refused, but the log gets one Warning line per
// address and minute, which counts the others.

#include "admin/system/SetupConfigure.h"
#include "admin/system/SetupDomains.h"
#include "framework/Config.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/HeldClock.h"
#include "tests/support/LogMessages.h"
#include "tests/web/PageBrowser.h"
#include "tests/web/WebServerFixture.h"
#include "web/AdminPage.h"
#include "web/WebDynamicContentHandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using testing::HasSubstr;

namespace {

using namespace std::chrono_literals;

class SetupCodeFloodTest : public testsupport::WebServerFixture {
protected:
    void SetUp() override
    {
        WebServerFixture::SetUp();
        WebConfigure::SetDocumentRoot(ZARN_WEBROOT_DIR);
        WebDynamicContentHandler::AddServlet("/SetupDomains.srv", MakePointer<SetupDomains>());
        WebDynamicContentHandler::AddServlet("/SetupConfigure.srv", MakePointer<SetupConfigure>());
        Config::Set("use_setup_wizard", "1");
    }

    void TearDown() override
    {
        Config::Set("use_setup_wizard", "0");
        WebServerFixture::TearDown();
    }

    // The Warning lines about set-up code refusals from 127.0.0.1.
    std::vector<std::string> RefusalLines() const
    {
        std::vector<std::string> lines = testsupport::ReadLogMessages(m_dir.Path());
        std::erase_if(lines, [](const std::string& line) {
            return !line.starts_with("Warning") || line.find("set-up code") == std::string::npos ||
                   line.find("127.0.0.1") == std::string::npos;
        });
        return lines;
    }

    testsupport::HeldClock m_clock;
    testsupport::TestDatabase m_database;
};

TEST_F(SetupCodeFloodTest, RefusalsWriteOneWarningPerAddressAndMinute)
{
    // Every kind of refusal for want of the code: a post, an action link, a
    // wrong code, a code posted without its form's token.
    const auto refused = [this](int round) {
        testsupport::PageBrowser visitor(Port());
        switch (round % 4) {
        case 0:
            return visitor.Post("/SetupDomains.srv", "NewDomain=flood.test").body;
        case 1:
            return visitor.Get("/SetupDomains.srv?Delete=1").body;
        case 2:
            visitor.Get("/SetupConfigure.srv");
            return visitor.Post("/SetupConfigure.srv", "SetupCode=" + std::to_string(round)).body;
        default:
            visitor.SendToken(false);
            return visitor.Post("/SetupConfigure.srv", "SetupCode=" + std::to_string(round)).body;
        }
    };
    constexpr int kRequests = 200;
    for (int round = 0; round < kRequests; ++round) {
        EXPECT_THAT(refused(round),
                    testing::AnyOf(HasSubstr(AdminPage::kSetupCodeNeeded), HasSubstr("That is not the set-up code"),
                                   HasSubstr(Login::kNotVerified)))
            << round;
    }
    // The next minute's first refusal writes the next line, which counts
    // those in between; once it is there, so is every line before it.
    m_clock.Advance(1min);
    refused(0);
    ASSERT_TRUE(
        testsupport::WaitForLogMessage(m_dir.Path(), "more refused since the last such line", testsupport::kHangGuard));
    const std::vector<std::string> lines = RefusalLines();
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_THAT(lines[1],
                HasSubstr("(and " + std::to_string(kRequests - 1) + " more refused since the last such line)"));
}

}  // namespace
