// Stored mail texts on the pages of the real program that show them, for
// the administrator and for a mail user: a subject or body that holds a
// template tag ("[$Token]", "[$Version]") shows it as text, never the value
// the page fills into its own tags (the viewer's token among them). The
// mail comes through the proxy (tracking, corpus, delivered copy) or is
// stored as held (quarantine, grey listing).

#include "framework/Base64.h"
#include "tests/web/PageGateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;
using testing::Not;
using testsupport::PageBrowser;
using testsupport::PageGateway;

namespace {

constexpr const char* kTaggedHeldMail = "From: held@remote.test\r\nSubject: Held [$Token] mail\r\n\r\nHeld [$Token] body\r\n";

TEST(MailTextPageTest, TemplateTagsInMailTextAreShownAsText)
{
    PageGateway gateway;
    testsupport::GatewaySetup setup;
    // An outside client: the pipeline tracks the mail, learns it and keeps
    // its delivered copy for the report link.
    setup.settings = "test_client_ip=203.0.113.7\n";
    setup.database = {{"gray_listing", "0"}, {"use_spf", "0"}, {"use_report_spam", "1"}, {"use_bayesian", "1"}};
    ASSERT_TRUE(gateway.Start(setup)) << gateway.Program().Failure();
    testsupport::Gateway& program = gateway.Program();

    auto client = program.Client();
    client->ReadReply();
    client->Command("EHLO client.outside.example");
    client->Command("MAIL FROM:<news@shop.test>");
    client->Command("RCPT TO:<mary@local.test>");
    client->Command("DATA");
    for (const char* line : {"From: <news@shop.test>", "Subject: Offer [$Token] [$Version] now", "",
                             "Body [$Token] text for the reader"}) {
        client->Send(line);
    }
    ASSERT_EQ(client->Command("."), "250 2.0.0 Ok: queued");
    client->Command("QUIT");
    const std::string held = "'held@remote.test', '<mary@local.test>', 'Held [$Token] mail', '" +
                             std::string(kTaggedHeldMail) + "'";
    program.Execute("insert into quarantined (email_from, email_to, email_subject, email_body, quarantined_by_id) "
                    "values (" + held + ", 3)");
    program.Execute("insert into gray_listing (email_md5, email_from, email_to, email_subject, email_body) "
                    "values (hex(randomblob(16)), " + held + ")");
    const std::string quarantined = program.Query("select max(quarantined_id) from quarantined").at(0);
    const std::string grey = program.Query("select max(gray_id) from gray_listing").at(0);
    const std::vector<std::string> delivered = program.Query("select delivered_id, bayesian_id from delivered");
    ASSERT_EQ(delivered.size(), 1u);
    const size_t bar = delivered[0].find('|');
    const std::string reportLink = "/ReportSpam.srv?delivered_id=" + Base64::Encode(delivered[0].substr(0, bar)) +
                                   "&bayesian_id=" + Base64::Encode(delivered[0].substr(bar + 1));

    const std::string offer = "Offer &#91;$Token] &#91;$Version] now";
    const std::string heldSubject = "Held &#91;$Token] mail";
    struct Case {
        std::string path;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"/Track.srv", {offer}},
        {"/Bayesian.srv", {offer, "Body &#91;$Token] text"}},
        {"/Quarantined.srv", {heldSubject, "Held &#91;$Token] body"}},
        {"/GrayListing.srv", {heldSubject, "Held &#91;$Token] body"}},
        {"/RescueQuarantine.srv?Rescue=" + Base64::Encode(quarantined), {"<dd>" + heldSubject + "</dd>"}},
        {"/RescueGreyListing.srv?Rescue=" + Base64::Encode(grey), {"<dd>" + heldSubject + "</dd>"}},
        {reportLink, {"<dd>" + offer + "</dd>"}},
    };
    for (PageBrowser viewer : {gateway.Admin(), gateway.User()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            const std::string page = viewer.Get(c.path).body;
            for (const std::string& text : c.shown) {
                EXPECT_THAT(page, HasSubstr(text));
            }
            ASSERT_FALSE(viewer.Token().empty());
            for (const char* before : {"Offer ", "Held ", "Body "}) {
                EXPECT_THAT(page, Not(HasSubstr(before + viewer.Token())));
            }
        }
    }
    EXPECT_EQ(gateway.Stop(), 0);
}

}  // namespace
