/*
 * Checks the header fields that OriginHeaders produces for a mail: the date format, the uniqueness
 * of message ids, and the order and line structure of the fields. The fields are read from the
 * text that Lines returns and from a MultipartEntity after Apply. Values that depend on the clock,
 * on chance or on the host are matched by pattern instead of by a fixed text.
 */
#include "mail/MultipartEntity.h"
#include "mail/OriginHeaders.h"
#include "tests/support/MailText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <set>
#include <string>

using testing::ElementsAre;
using testing::MatchesRegex;

namespace {

TEST(OriginHeadersTest, DatesAreWrittenInTheMailFormatInUtcWhateverTheLocale)
{
    struct Case {
        std::time_t when;
        const char* expected;
    };
    const Case cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 +0000"},
        {951868799, "Tue, 29 Feb 2000 23:59:59 +0000"},
        {1772600767, "Wed, 04 Mar 2026 05:06:07 +0000"},
        {2147483648, "Tue, 19 Jan 2038 03:14:08 +0000"},
    };
    // Names a locale would translate stay English.
    const char* previous = std::setlocale(LC_TIME, nullptr);
    // Copied at once, since a later setlocale call may overwrite the string that the earlier one
    // returned.
    const std::string restore = previous != nullptr ? previous : "C";
    std::setlocale(LC_TIME, "");
    for (const Case& c : cases) {
        EXPECT_EQ(OriginHeaders::Date(c.when), c.expected) << c.when;
    }
    std::setlocale(LC_TIME, restore.c_str());
}

TEST(OriginHeadersTest, EachMailGetsAnIdOfItsOwnOnTheHostName)
{
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = OriginHeaders::MessageId("mx.example.test");
        EXPECT_THAT(id, MatchesRegex("<[0-9]{14}\\.[0-9a-f]{16}@mx\\.example\\.test>"));
        ids.insert(id);
    }
    // A set drops duplicates, so a size of 1000 means that no id came twice in the 1000 calls.
    EXPECT_EQ(ids.size(), 1000u);
    EXPECT_THAT(OriginHeaders::HostName(), MatchesRegex("[A-Za-z0-9.-]+"));
}

// A sender or recipient text with a line break adds no header line.
TEST(OriginHeadersTest, EveryFieldIsOneLineInItsOrder)
{
    const std::string lines = OriginHeaders::Lines("Robot <r@site.test>\r\nBcc: evil@x.test", "a@site.test\nX: y");
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t end = lines.find("\r\n"); end != std::string::npos; end = lines.find("\r\n", start)) {
        const std::string line = lines.substr(start, end - start);
        names.push_back(line.substr(0, line.find(':')));
        start = end + 2;
    }
    // The loop leaves start just behind the last CRLF, so this holds only if the text ends with a
    // line break.
    EXPECT_EQ(start, lines.size());
    // Had the CRLF in the sender text survived, Bcc would appear here as a name of its own between
    // From and To.
    EXPECT_THAT(names, ElementsAre("Date", "Message-ID", "From", "To"));
    // CR and LF are each replaced by a space, hence the two spaces before Bcc.
    EXPECT_THAT(lines, testing::HasSubstr("From: Robot <r@site.test>  Bcc: evil@x.test\r\n"));

    MultipartEntity mail("alternative");
    OriginHeaders::Apply(mail, "Robot <r@site.test>", "a@site.test");
    const testsupport::MailText written = testsupport::MailText::Of(mail.ToString());
    EXPECT_EQ(written.Field("From"), "Robot <r@site.test>");
    EXPECT_EQ(written.Field("To"), "a@site.test");
    EXPECT_THAT(written.Field("Date"), MatchesRegex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                                    "[0-9]{2}:[0-9]{2}:[0-9]{2} \\+0000"));
    EXPECT_THAT(written.Field("Message-ID"), MatchesRegex("<.+@.+>"));
}

}  // namespace
