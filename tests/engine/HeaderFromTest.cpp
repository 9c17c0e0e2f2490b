// The sender a mail's From field names, through the real zarn program: the
// field's first mailbox, read by the address grammar, is what the lists
// meet, the verdict field shows and the track and quarantine rows record.
// A display name or a comment that looks like an address is never the
// sender, nor is the field after the From field; a From field of no
// mailbox leaves the envelope sender to stand in.

#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/OutsideClientMail.h"
#include "tests/support/PythonScript.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace header_from_test {
namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;
using testsupport::OutsideClientMail;

constexpr const char* kQueued = OutsideClientMail::kQueued;
constexpr const char* kRefused = OutsideClientMail::kRefused;
constexpr const char* kEnvelopeSender = "env@outside.example";

std::string SendMail(const Gateway& gateway, const std::string& envelope, const std::vector<std::string>& lines)
{
    return OutsideClientMail::Send(gateway, envelope, lines);
}

TEST(HeaderFromTest, TheSenderIsTheFromFieldsOwnMailbox)
{
    struct Case {
        const char* from;
        const char* sender;  // recorded; "" for the envelope's
        bool refused;
    };
    const Case cases[] = {
        {"\"q\"@evil.test", "\"q\"@evil.test", true},
        {"\"a b\"@ex.test", "\"a b\"@ex.test", false},
        {"Name <\"x y\"@ex.test>", "\"x y\"@ex.test", false},
        {"undisclosed-recipients:;", "", false},
        {"MAILER DAEMON <>", "", false},
        // A white-listed address shown as a name or a comment lends the
        // black-listed sender nothing.
        {"\"boss@partner.test\" <spam@evil.test>", "spam@evil.test", true},
        {"(boss@partner.test) spam@evil.test", "spam@evil.test", true},
    };
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup = OutsideClientMail::Setup();
    setup.blackListed = {"*@evil.test"};
    setup.whiteListed = {"boss@partner.test"};
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        const std::string sender = *c.sender != '\0' ? c.sender : kEnvelopeSender;
        const size_t mailsBefore = mta.ReceivedMails().size();
        EXPECT_EQ(SendMail(gateway, kEnvelopeSender,
                           {std::string("From: ") + c.from, "To: u9@local.test", "Subject: whose mail", "", "text"}),
                  c.refused ? kRefused : kQueued);
        EXPECT_EQ(gateway.Query("select status_id || '|' || email_from from track order by track_id desc limit 1;"),
                  std::vector<std::string>{(c.refused ? "1|" : "0|") + sender});
        if (c.refused) {
            EXPECT_EQ(gateway.Query("select email_from from quarantined order by quarantined_id desc limit 1;"),
                      std::vector<std::string>{sender});
            continue;
        }
        const auto mails = mta.ReceivedMails();
        ASSERT_EQ(mails.size(), mailsBefore + 1);
        if (*c.sender != '\0') {
            EXPECT_THAT(mails.back().data, HasSubstr("\r\nX-ZARN-header-from: <" + sender + ">\r\n"));
        } else {
            EXPECT_THAT(mails.back().data, Not(HasSubstr("X-ZARN-header-from:")));
        }
    }
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
}

// The sender Python's email package reads in each mail (first_from.py), by
// the mail's name: an address, "-" for a first From field of none.
std::map<std::string, std::string> ReadWithPython(const std::map<std::string, std::string>& mails)
{
    const std::string text = testsupport::RunPythonOnMails(ZARN_FIRST_FROM_SCRIPT, mails);
    std::map<std::string, std::string> senders;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t blank = line.find(' ');
        if (blank != std::string::npos) {
            senders[line.substr(0, blank)] = line.substr(blank + 1);
        }
    }
    return senders;
}

// The first From field is the mail's: when it holds no address the envelope
// sender stands in, whatever later From fields or body lines hold (a mail
// with a later From field is white-listed by none). A name
// with blanks before its colon is the obsolete form of the field (RFC 5322
// 4.5.2). Where the grammar finds no mailbox in the field, the address a
// reader shows is taken. Each mail goes through the real program and, where
// Python's reader takes the field without a defect of its own, through it
// too; the other rows hold the address the grammar's obsolete form, or a
// lenient reader, gives (Python reads "From :" as no field, and takes a
// display name for the address in the lenient forms).
TEST(HeaderFromTest, TheFirstFromFieldIsTheSenderAsAReaderShowsIt)
{
    struct Case {
        const char* name;
        std::vector<std::string> fields;
        const char* envelope;
        const char* sender;  // recorded; "" for the envelope's
        bool refused;
        bool python;  // Python's reader gives the same
    };
    constexpr const char* kSpammer = "spammer@evil.test";
    const Case cases[] = {
        {"name_then_listed", {"From: Bank Support", "From: friend@partner.test"}, kSpammer, "", true, true},
        {"group_then_listed", {"From: Friends:;", "From: friend@partner.test"}, kSpammer, "", true, true},
        {"null_then_listed", {"From: <>", "From: friend@partner.test"}, kSpammer, "", true, true},
        // A second From field: no row white-lists the mail.
        {"listed_first", {"From: friend@partner.test", "From: Bank Support"}, kSpammer, "friend@partner.test", true,
         true},
        {"obs_blank", {"From : spam@evil.test"}, kEnvelopeSender, "spam@evil.test", true, false},
        {"obs_tab", {"From\t: spam@evil.test"}, kEnvelopeSender, "spam@evil.test", true, false},
        {"dots", {"From: e..x@evil2.test"}, kEnvelopeSender, "e..x@evil2.test", true, true},
        {"double_angle", {"From: Name <<spam@evil2.test>>"}, kEnvelopeSender, "spam@evil2.test", true, false},
        {"half_angle", {"From: Name spam@evil2.test>"}, kEnvelopeSender, "spam@evil2.test", true, false},
        {"empty_group", {"From: Group:; spam@evil2.test"}, kEnvelopeSender, "spam@evil2.test", true, false},
        {"two_words", {"From: spam@evil2.test other@ok.test"}, kEnvelopeSender, "spam@evil2.test", true, true},
        {"bracket_word", {"From: [boss] spam@evil2.test"}, kEnvelopeSender, "spam@evil2.test", true, false},
        {"trailing_dot", {"From: Name <spam@evil2.test.>"}, kEnvelopeSender, "spam@evil2.test.", true, false},
        {"plain", {"From: Joe <joe@ok.test>"}, kEnvelopeSender, "joe@ok.test", false, true},
    };
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup = OutsideClientMail::Setup();
    setup.blackListed = {"*@evil.test", "*@evil2.test"};
    setup.whiteListed = {"friend@partner.test"};
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    std::map<std::string, std::string> data;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = c.fields;
        for (const char* line : {"To: u9@local.test", "Subject: whose mail", "", "From: friend@partner.test", "text"}) {
            lines.emplace_back(line);
        }
        for (const std::string& line : lines) {
            data[c.name] += line + "\r\n";
        }
        const std::string sender = *c.sender != '\0' ? c.sender : c.envelope;
        const size_t mailsBefore = mta.ReceivedMails().size();
        EXPECT_EQ(SendMail(gateway, c.envelope, lines), c.refused ? kRefused : kQueued);
        EXPECT_EQ(gateway.Query("select status_id || '|' || email_from from track order by track_id desc limit 1;"),
                  std::vector<std::string>{(c.refused ? "1|" : "0|") + sender});
        if (c.refused) {
            continue;
        }
        const auto mails = mta.ReceivedMails();
        ASSERT_EQ(mails.size(), mailsBefore + 1);
        EXPECT_THAT(mails.back().data, HasSubstr("\r\nX-ZARN-header-from: <" + sender + ">\r\n"));
    }
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    const std::map<std::string, std::string> python = ReadWithPython(data);
    for (const Case& c : cases) {
        if (c.python) {
            ASSERT_EQ(python.count(c.name), 1u) << c.name;
            EXPECT_EQ(python.at(c.name), *c.sender != '\0' ? c.sender : "-") << c.name;
        }
    }
}

// A sender's address longer than a line may be is folded in the verdict
// field: no line of the delivered mail passes 998 bytes, and the field
// unfolded is the address.
TEST(HeaderFromTest, ALongSenderIsFoldedInTheVerdictField)
{
    std::string local = "\"";
    for (int i = 0; i < 120; ++i) {
        local += "word" + std::to_string(i) + " ";
    }
    local += "end\"";
    const std::string address = local + "@long.test";
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup = OutsideClientMail::Setup();
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    // The field as a mail program folds it: at blanks, lines well short.
    std::vector<std::string> lines;
    std::string field = "From: Long";
    std::istringstream words(address);
    std::string word;
    bool first = true;
    while (words >> word) {
        field += (first ? " <" : " ") + word;
        first = false;
        if (field.size() > 70) {
            lines.push_back(field);
            field = "";
        }
    }
    lines.push_back(field + ">");
    for (const char* line : {"Subject: long sender", "", "text"}) {
        lines.emplace_back(line);
    }
    EXPECT_EQ(SendMail(gateway, kEnvelopeSender, lines), kQueued);
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    const auto mails = mta.ReceivedMails();
    ASSERT_EQ(mails.size(), 1u);
    const std::string& text = mails[0].data;
    std::string unfolded;
    bool inField = false;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find("\r\n", start);
        const std::string line = text.substr(start, end - start);
        EXPECT_LE(line.size(), 998u);
        if (line.rfind("X-ZARN-header-from:", 0) == 0) {
            inField = true;
            unfolded = line;
        } else if (inField && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            unfolded += line;
        } else {
            inField = false;
        }
        start = end == std::string::npos ? text.size() : end + 2;
    }
    EXPECT_EQ(unfolded, "X-ZARN-header-from: <" + address + ">");
}

// While use_check_domains_white_listing is 1 no white-list row passes a
// sender of a local domain, as envelope or header sender, whatever the row
// (written past the writers' check here) or when its domain became local.
TEST(HeaderFromTest, ASenderOfALocalDomainIsNeverWhiteListed)
{
    struct Case {
        const char* envelope;
        const char* from;
    };
    const Case cases[] = {
        {"boss@local.test", "Boss <boss@local.test>"},
        {"spammer@outside.example", "Boss <boss@local.test>"},
        {"boss@d3.test", "other@outside.example"},
        {"spammer@outside.example", "Boss <boss@d3.test>"},
    };
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup = OutsideClientMail::Setup("use_check_domains_white_listing=1\n");
    setup.domains = {"local.test", "d3.test"};
    setup.blackListed = {"*@evil.test"};
    setup.whiteListed = {"*@*l.test", "boss@d3.test*"};
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.envelope) + " / " + c.from);
        (void)SendMail(gateway, c.envelope, {std::string("From: ") + c.from, "Subject: from inside?", "", "text"});
        const auto rows = gateway.Query("select track_description from track order by track_id desc limit 1;");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_THAT(rows[0], Not(HasSubstr("White Listing")));
    }
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
}

}  // namespace
}  // namespace header_from_test
