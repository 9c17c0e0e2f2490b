// The forms one address may take in MAIL and RCPT, through the real zarn
// program against its lists: a domain has one form for every comparison
// (lower case, the trailing dot of an absolute name removed), so
// u@evil.test. is black-listed like u@evil.test, a white-listed sender
// stays white in any form, and a local domain is local in any form. A name
// ending in two dots cannot be read and is never relayed. The sender is
// recorded as sent, its case kept (the trailing dot of an absolute name
// aside), in the track row, the delivered row and the verdict field, while
// the lists meet it in their one form.

#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"

#include "database/BlackListingTable.h"
#include "database/DomainTable.h"
#include "database/WhiteListingTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace address_form_test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;

constexpr const char* kMailOk = "250 2.1.0 Ok";
constexpr const char* kRcptOk = "250 2.1.5 Ok";
constexpr const char* kQueued = "250 2.0.0 Ok: queued";
constexpr const char* kRefused = "554 Rejected, possibly spam.";

TEST(AddressFormTest, EveryFormOfADomainMeetsTheListsAsOne)
{
    struct Case {
        const char* from;
        const char* to;
        const char* mailReply;
        const char* rcptReply = kRcptOk;  // nullptr: not sent
        const char* endReply = kRefused;  // nullptr: no mail sent
        const char* track = "";           // the start of the mail's track row
    };
    const Case cases[] = {
        {"<u@evil.test>", "<rcpt@local.test>", kMailOk, kRcptOk, kRefused, "1|u@evil.test|Black Listing From (S)"},
        {"<u@evil.test.>", "<rcpt@local.test>", kMailOk, kRcptOk, kRefused, "1|u@evil.test|Black Listing From (S)"},
        {"<u@EVIL.Test.>", "<rcpt@local.test>", kMailOk, kRcptOk, kRefused, "1|u@EVIL.Test|Black Listing From (S)"},
        {"u@evil.test.", "<rcpt@local.test>", kMailOk, kRcptOk, kRefused, "1|u@evil.test|Black Listing From (S)"},
        {"<u@evil.test..>", "<rcpt@local.test>", "501 5.1.7 Bad sender address syntax", nullptr, nullptr},
        // White wins over black, in every form.
        {"<w@friend.test.>", "<rcpt@local.test>", kMailOk, kRcptOk, kQueued, "0|w@friend.test|White Listing (S)"},
        {"<w@FRIEND.test>", "<rcpt@local.test>", kMailOk, kRcptOk, kQueued, "0|w@FRIEND.test|White Listing (S)"},
        // The local domain, for the relay check.
        {"<good@outside.example>", "<rcpt@LOCAL.test.>", kMailOk, kRcptOk, kQueued, "0|good@outside.example|"},
        {"<good@outside.example>", "<rcpt@local.test..>", kMailOk, "501 5.1.3 Bad recipient address syntax", nullptr},
        // A name with an empty label is no name.
        {"<good@outside.example>", "<rcpt@local..test>", kMailOk, "501 5.1.3 Bad recipient address syntax", nullptr},
        {"<u@..evil.test>", "<rcpt@local.test>", "501 5.1.7 Bad sender address syntax", nullptr, nullptr},
        // Rows stored in another form (by an older program, or by hand)
        // meet the envelope in the one form.
        {"<good@outside.example>", "<x@dot2.test>", kMailOk, kRcptOk, kQueued, "0|good@outside.example|"},
        {"<good@outside.example>", "<x@caps.test>", kMailOk, kRcptOk, kQueued, "0|good@outside.example|"},
        {"<u@page.test>", "<rcpt@local.test>", kMailOk, kRcptOk, kRefused, "1|u@page.test|Black Listing From (S)"},
        {"<w@wpage.test>", "<rcpt@local.test>", kMailOk, kRcptOk, kQueued, "0|w@wpage.test|White Listing (S)"},
        // The sender as sent, the case of its domain too, without the
        // trailing dot of an absolute name.
        {"<Mixed.Case@Outside.Example>", "<rcpt@local.test>", kMailOk, kRcptOk, kQueued,
         "0|Mixed.Case@Outside.Example|"},
        {"<Alice.Smith@Example.ORG>", "<rcpt@local.test>", kMailOk, kRcptOk, kQueued, "0|Alice.Smith@Example.ORG|"},
        {"<U@EVIL.Test.>", "<rcpt@local.test>", kMailOk, kRcptOk, kRefused, "1|U@EVIL.Test|Black Listing From (S)"},
        {"<Listed.User@Block.Test>", "<rcpt@local.test>", kMailOk, kRcptOk, kRefused,
         "1|Listed.User@Block.Test|Black Listing From (S)"},
        {"<W@Friend.Test>", "<rcpt@local.test>", kMailOk, kRcptOk, kQueued, "0|W@Friend.Test|White Listing (S)"},
    };
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup;
    setup.settings = "test_client_ip=203.0.113.7\n";
    // The report part on: the verdict field keeps its value in the
    // rewritten mail.
    setup.database = {{"gray_listing", "0"}, {"use_report_spam", "1"}, {"web_hostname", "192.0.2.10"}};
    setup.blackListed = {"*@evil.test", "*@friend.test", "listed.user@block.test"};
    setup.whiteListed = {"*@friend.test"};
    setup.seed = [] {
        DomainTable().Execute("insert into domains (domain) values ('Dot2.Test.'), ('CAPS.Test');");
        BlackListingTable().Execute(
            "insert into black_listing (group_id, value) values (9, '*@Page.Test.'), (9, '*@WPAGE.test');");
        WhiteListingTable().Execute("insert into white_listing (group_id, value) values (7, '*@Wpage.Test.');");
    };
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        const size_t mailsBefore = mta.ReceivedMails().size();
        auto client = gateway.Client();
        client->ReadReply();
        client->Command("EHLO client.outside.example");
        EXPECT_EQ(client->Command(std::string("MAIL FROM:") + c.from), c.mailReply);
        if (c.rcptReply != nullptr) {
            EXPECT_EQ(client->Command(std::string("RCPT TO:") + c.to), c.rcptReply);
        }
        if (c.endReply != nullptr) {
            EXPECT_EQ(client->Command("DATA"), "354 Enter mail, end with \".\" on a line by itself");
            // No From field: the row names the sender of the envelope.
            client->Send("Subject: forms");
            client->Send("");
            client->Send("text");
            EXPECT_EQ(client->Command("."), c.endReply);
            const auto rows = gateway.Query(
                "select status_id || '|' || email_from || '|' || track_description from track "
                "order by track_id desc limit 1;");
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_THAT(rows[0], StartsWith(c.track));
        }
        client->Command("QUIT");
        const size_t delivered = std::string(c.endReply == nullptr ? "" : c.endReply) == kQueued ? 1 : 0;
        const auto mails = mta.ReceivedMails();
        ASSERT_EQ(mails.size(), mailsBefore + delivered);
        if (delivered == 1) {
            // The verdict field and the delivered row name the sender the
            // track row names.
            const std::string track(c.track);
            const size_t from = track.find('|') + 1;
            const std::string sender = track.substr(from, track.find('|', from) - from);
            EXPECT_THAT(mails.back().data, HasSubstr("\r\nX-ZARN-smtp-from: <" + sender + ">\r\n"));
            // A mail no list let through keeps a copy for its report link.
            if (track.ends_with('|')) {
                EXPECT_EQ(gateway.Query("select email_from from delivered order by delivered_id desc limit 1;"),
                          std::vector<std::string>{sender});
            }
        }
    }
    {
        // A From field is recorded and shown as sent too.
        SCOPED_TRACE("a From field in mixed case");
        auto client = gateway.Client();
        client->ReadReply();
        client->Command("EHLO client.outside.example");
        EXPECT_EQ(client->Command("MAIL FROM:<Mixed.Case@Outside.Example>"), kMailOk);
        EXPECT_EQ(client->Command("RCPT TO:<rcpt@local.test>"), kRcptOk);
        EXPECT_EQ(client->Command("DATA"), "354 Enter mail, end with \".\" on a line by itself");
        client->Send("From: Field.Case <Field.Case@Outside.Example>");
        client->Send("Subject: forms");
        client->Send("");
        client->Send("text");
        EXPECT_EQ(client->Command("."), kQueued);
        client->Command("QUIT");
        EXPECT_EQ(gateway.Query("select email_from from track order by track_id desc limit 1;"),
                  std::vector<std::string>{"Field.Case@Outside.Example"});
        EXPECT_THAT(mta.ReceivedMails().back().data,
                    HasSubstr("\r\nX-ZARN-header-from: <Field.Case@Outside.Example>\r\n"));
    }
    // Nothing the gateway could not read reached the MTA.
    for (const std::string& line : mta.Lines()) {
        EXPECT_EQ(line.find(".."), std::string::npos) << line;
    }
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
}

}  // namespace
}  // namespace address_form_test
