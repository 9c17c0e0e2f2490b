// What the lists and filters of the real zarn program meet is what a mail
// reader shows: a quoted local part whose content is a dot-atom is that
// dot-atom, the sender is the first mailbox a reader shows (the envelope
// where it has no usable address), every From field of a mail with several
// counts for the black list and none white-lists it, the header ends at a
// line that is no field, and the subject keeps every character a reader
// shows. Each row has a control that differs in the one point the row
// tests.

#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"

#include "database/DatabaseManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reader_form_test {
namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;

constexpr const char* kQueued = "250 2.0.0 Ok: queued";
constexpr const char* kRefused = "554 Rejected, possibly spam.";
constexpr const char* kEnvelope = "env@outside.example";
constexpr const char* kRecipient = "u9@local.test";

struct Mail {
    std::string envelope = kEnvelope;
    std::string recipient = kRecipient;
    std::vector<std::string> header;
};

// One session with one mail; the reply to its end.
std::string Send(const Gateway& gateway, const Mail& mail)
{
    auto client = gateway.Client();
    client->ReadReply();
    client->Command("EHLO client.outside.example");
    client->Command("MAIL FROM:<" + mail.envelope + ">");
    client->Command("RCPT TO:<" + mail.recipient + ">");
    client->Command("DATA");
    for (const std::string& line : mail.header) {
        client->Send(line);
    }
    client->Send("");
    client->Send("text");
    const std::string reply = client->Command(".");
    client->Command("QUIT");
    return reply;
}

std::string LastTrackRow(const Gateway& gateway, const std::string& columns)
{
    const auto rows = gateway.Query("select " + columns + " from track order by track_id desc limit 1;");
    return rows.empty() ? "<no row>" : rows.front();
}

// Custom black filters of the From and To types (text search).
void SeedRules()
{
    DatabaseManager().Execute(
        "insert into filter_black_listing (email_header_type_id, search_type_id, description, value) values "
        "(2, 1, 'from rule', 'rule@d.test'), (3, 1, 'to rule', 'mark@local.test');");
}

struct Case {
    const char* name;
    Mail mail;
    const char* reason;  // a part of the track row's reason; "" for none expected
    bool refused;
    Mail control;
    bool controlRefused;
};

TEST(ReaderFormTest, ListsAndFiltersMeetTheMailboxAReaderShows)
{
    const std::vector<std::string> plainFrom = {"From: other@ok.test", "Subject: s"};
    const Case cases[] = {
        // A quoted local part that holds a dot-atom is the dot-atom.
        {"quoted envelope", {"\"a\"@d.test", kRecipient, plainFrom}, "Black Listing From (S)", true,
         {"\"b\"@d.test", kRecipient, plainFrom}, false},
        {"quoted header", {kEnvelope, kRecipient, {"From: \"a\"@d.test"}}, "Black Listing From (H)", true,
         {kEnvelope, kRecipient, {"From: \"b\"@d.test"}}, false},
        {"quoted in angle brackets", {kEnvelope, kRecipient, {"From: Name <\"a\"@d.test>"}}, "Black Listing From (H)",
         true, {kEnvelope, kRecipient, {"From: Name <\"a b\"@d.test>"}}, false},
        {"quoted words", {kEnvelope, kRecipient, {"From: \"a\".\"x\"@d.test"}}, "Black Listing From (H)", true,
         {kEnvelope, kRecipient, {"From: \"a\".\"y\"@d.test"}}, false},
        {"quoted white-listed", {kEnvelope, kRecipient, {"From: \"x\"@plain.test"}}, "White Listing (H)", false,
         {kEnvelope, kRecipient, {"From: \"x y\"@plain.test"}}, false},
        {"custom From rule, envelope", {"\"rule\"@d.test", kRecipient, plainFrom}, "Custom Filter", true,
         {"\"rulex\"@d.test", kRecipient, plainFrom}, false},
        {"custom From rule, header", {kEnvelope, kRecipient, {"From: Name <\"rule\"@d.test>"}}, "Custom Filter", true,
         {kEnvelope, kRecipient, {"From: Name <\"rule x\"@d.test>"}}, false},
        {"custom To rule", {kEnvelope, "\"mark\"@local.test", plainFrom}, "Custom Filter", true,
         {kEnvelope, "\"marky\"@local.test", plainFrom}, false},
        {"spam pass-through recipient", {kEnvelope, "\"pass\"@local.test", {"From: a@d.test"}},
         "Pass Through", false, {kEnvelope, "\"passy\"@local.test", {"From: a@d.test"}}, true},
        // The first mailbox a reader shows, never a later one.
        {"malformed first, black", {kEnvelope, kRecipient, {"From: Sender <a..b@evil3.test>, Other <x@plain.test>"}},
         "Black Listing From (H)", true,
         {kEnvelope, kRecipient, {"From: Sender <a.b@ok3.test>, Other <x@plain.test>"}}, false},
        {"malformed first, later black", {kEnvelope, kRecipient, {"From: Sender <a..b@ok3.test>, Other <a@d.test>"}},
         "", false, {kEnvelope, kRecipient, {"From: Other <a@d.test>"}}, true},
        {"no usable first, envelope black", {"spam@evil3.test", kRecipient, {"From: a@b@c.test, x@plain.test"}},
         "Black Listing From (S)", true, {"spam@evil3.test", kRecipient, {"From: x@plain.test"}}, false},
        // Several From fields: a black-listed one refuses, none white-lists.
        {"two From fields, second black", {kEnvelope, kRecipient, {"From : x@plain.test", "From: Name <a@d.test>"}},
         "Black Listing From (H)", true,
         {kEnvelope, kRecipient, {"From : x@plain.test", "From: Name <c@d.test>"}}, false},
        {"two From fields, first white", {"spam@evil3.test", kRecipient, {"From: x@plain.test", "From: y@ok.test"}},
         "Black Listing From (S)", true, {"spam@evil3.test", kRecipient, {"From: x@plain.test"}}, false},
        // The header ends at a line that is no field.
        {"From after a line that is no field",
         {kEnvelope, kRecipient, {"From: x@plain.test", "no field here", "From: a@d.test"}}, "White Listing (H)",
         false, {kEnvelope, kRecipient, {"From: x@plain.test", "X-No: field", "From: a@d.test"}}, true},
    };
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup;
    setup.settings = "test_client_ip=203.0.113.7\nuse_spam_pass_through=1\nspam_pass_through=pass@local.test\n";
    setup.database = {{"gray_listing", "0"}};
    setup.blackListed = {"a@d.test", "a.x@d.test", "*@evil3.test"};
    setup.whiteListed = {"x@plain.test"};
    setup.seed = SeedRules;
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Send(gateway, c.mail), c.refused ? kRefused : kQueued);
        const std::string row = LastTrackRow(gateway, "status_id || '|' || track_description");
        EXPECT_EQ(row.substr(0, 2), c.refused ? "1|" : "0|");
        if (*c.reason != '\0') {
            EXPECT_THAT(row, HasSubstr(c.reason));
        } else {
            EXPECT_THAT(row, Not(HasSubstr("Listing")));
        }
        SCOPED_TRACE("control");
        EXPECT_EQ(Send(gateway, c.control), c.controlRefused ? kRefused : kQueued);
        if (!c.controlRefused && *c.reason != '\0') {
            EXPECT_THAT(LastTrackRow(gateway, "track_description"), Not(HasSubstr(c.reason)));
        }
    }
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
}

// The subject the rows record (and the filters read) is the one a reader
// shows: every character kept, one beyond U+FFFF as one numeric entity;
// Base64 read to its padding, which makes no NUL (one the sender encoded
// is kept as a raw one is); nothing after a line that is no field. The
// mail goes on as it came.
TEST(ReaderFormTest, TheSubjectKeepsWhatAReaderShows)
{
    struct SubjectCase {
        std::vector<std::string> header;
        std::string subject;
    };
    const SubjectCase cases[] = {
        {{"Subject: Sale!"}, "Sale!"},
        {{"Subject: =?utf-8?B?8J+YgCBTYWxlIQ==?="}, "&#128512; Sale!"},
        {{"Subject: =?utf-8?q?=F0=9F=98=80_Sale!?="}, "&#128512; Sale!"},
        {{"Subject: \xF0\x9F\x98\x80 Sale!"}, "&#128512; Sale!"},
        {{"Content-Type: text/plain; charset=utf-8", "Subject: \xF0\x9F\x98\x80 Sale!"}, "&#128512; Sale!"},
        {{"Subject: =?utf-8?B?YWJj====?="}, "abc"},
        {{"Subject: =?utf-8?B?YWJj?="}, "abc"},
        {{"Subject: =?utf-8?B?YQ?="}, "a"},
        {{"Subject: =?utf-8?B?YQ==?="}, "a"},
        {{"Subject: =?utf-8?B?AA==?=x"}, "&#0;x"},
        {{"X-A: 1", "no field here", "Subject: late"}, "none"},
        {{"X-A: 1", "X-B: field", "Subject: late"}, "late"},
    };
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup;
    setup.settings = "test_client_ip=203.0.113.7\n";
    setup.database = {{"gray_listing", "0"}};
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    for (const SubjectCase& c : cases) {
        SCOPED_TRACE(c.header.back());
        Mail mail;
        mail.header = {"From: a@sender.test"};
        mail.header.insert(mail.header.end(), c.header.begin(), c.header.end());
        const size_t before = mta.ReceivedMails().size();
        EXPECT_EQ(Send(gateway, mail), kQueued);
        EXPECT_EQ(LastTrackRow(gateway, "email_subject"), c.subject);
        const auto mails = mta.ReceivedMails();
        ASSERT_EQ(mails.size(), before + 1);
        EXPECT_THAT(mails.back().data, HasSubstr(c.header.back() + "\r\n"));
    }
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
}

}  // namespace
}  // namespace reader_form_test
