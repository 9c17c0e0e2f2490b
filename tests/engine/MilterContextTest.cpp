/*
 * Checks what a MilterContext holds between the calls that fill it and the verdict it returns. A
 * mail exists from NewEmail on: sender, recipients, header and body given before that call are
 * dropped, while the client address and the trust flag belong to the connection and may be set
 * first. A further NewEmail starts an empty mail under another id and leaves the connection's
 * values alone; NewSession clears HELO and AUTH.
 */
#include "engine/MilterContext.h"
#include "mail/EmailException.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;

namespace {

// 0x7800000 is 125829120 bytes, 120 MiB. It has to equal the limit AppendBody applies, or the
// boundary case below fills the body to some other size.
constexpr size_t kBodyLimit = 0x7800000;

TEST(MilterContextTest, WithoutAMailOperationsDoNothingAndQueriesAreEmpty)
{
    MilterContext context;
    context.AppendHeader("Subject: x\r\n");
    context.AppendBody("body\r\n");
    context.SetSubject("x");
    context.SetMailFrom("<a@b.example>");
    context.AddRecipient("<c@d.example>");

    EXPECT_EQ(context.GetEmailID(), 0);
    EXPECT_FALSE(context.IsMultiRecipient());
    EXPECT_EQ(context.GetHeaderText(), "");
    EXPECT_EQ(context.GetBody(), "");
    EXPECT_EQ(context.GetSmtpFrom(), "");
    EXPECT_EQ(context.GetHeaderFrom(), "");
    EXPECT_EQ(context.GetRecipients(), "");
}

TEST(MilterContextTest, NewEmailStartsAFreshMailAndKeepsTheSession)
{
    MilterContext context;
    context.SetClientIP(0x0100007f);
    context.SetTrusted(true);
    context.NewEmail();
    // Taken before the second NewEmail replaces the mail; the test asks that the two ids differ,
    // not that they grow.
    const int firstId = context.GetEmailID();
    context.SetHelo("client.example");
    context.SetAuthenticated(true);
    context.SetMailFrom("<a@b.example>");
    context.AppendHeader("Subject: one\r\n");

    context.NewEmail();

    EXPECT_GT(firstId, 0);
    EXPECT_NE(context.GetEmailID(), firstId);
    EXPECT_EQ(context.GetSmtpFrom(), "");
    EXPECT_EQ(context.GetHeaderText(), "");
    // The connection's HELO and AUTH outlast the mail.
    EXPECT_EQ(context.GetHelo(), "client.example");
    EXPECT_TRUE(context.IsAuthenticated());
    EXPECT_EQ(context.GetClientIP(), 0x0100007fu);
    EXPECT_TRUE(context.IsTrusted());

    // HELO and AUTH are gone after this, yet the id is still not 0: the context holds a mail
    // without another NewEmail.
    context.NewSession();
    EXPECT_EQ(context.GetHelo(), "");
    EXPECT_FALSE(context.IsAuthenticated());
    EXPECT_NE(context.GetEmailID(), 0);
}

// The recipients are stored lower-cased; the sender as sent, for the
// record and the verdict field (the lists take their own form of it).
TEST(MilterContextTest, TheSenderIsKeptAsSentAndTheRecipientsLowerCased)
{
    struct Case {
        std::vector<std::string> recipients;
        std::string expected;
        bool multiple;
    };
    const Case cases[] = {
        {{"<Boss@Example.COM>"}, "<boss@example.com>", false},
        {{"<Boss@Example.COM>", "<clerk@example.com>"}, "<boss@example.com> <clerk@example.com>", true},
        {{"<A@x.example>", "<B@x.example>", "<C@x.example>"}, "<a@x.example> <b@x.example> <c@x.example>", true},
    };
    for (const Case& c : cases) {
        MilterContext context;
        context.NewEmail();
        context.SetMailFrom("<Sender@Example.ORG>");
        for (const std::string& recipient : c.recipients) {
            context.AddRecipient(recipient);
        }
        EXPECT_EQ(context.GetSmtpFrom(), "<Sender@Example.ORG>");
        // The addresses come back in the order they were added, brackets kept, with one space
        // between them.
        EXPECT_EQ(context.GetRecipients(), c.expected);
        EXPECT_EQ(context.IsMultiRecipient(), c.multiple);
    }
}

TEST(MilterContextTest, TheFirstSubjectWinsAndTextIsKeptAsGiven)
{
    MilterContext context;
    context.NewEmail();
    context.AppendHeader("Subject: First\r\n");
    context.SetSubject("First");
    context.AppendHeader("Subject: Second\r\n");
    context.SetSubject("Second");
    context.AppendBody("Line one\r\n");
    context.AppendBody("\r\n");

    // SetSubject keeps its first value while AppendHeader keeps each line, so the second Subject
    // stands in the header text without changing the subject.
    EXPECT_EQ(context.GetEmail()->GetRawSubject(), "First");
    EXPECT_EQ(context.GetHeaderText(), "Subject: First\r\nSubject: Second\r\n");
    EXPECT_EQ(context.GetBody(), "Line one\r\n\r\n");
}

TEST(MilterContextTest, BodyMayPassTheLimitByOneLineOnly)
{
    MilterContext context;
    context.NewEmail();
    context.AppendBody(std::string(kBodyLimit, 'x'));
    // Exactly at the limit: the next line is still taken.
    EXPECT_NO_THROW(context.AppendBody("one more\r\n"));
    EXPECT_EQ(context.GetEmail()->GetBody().size(), kBodyLimit + 10);
    // The size already reached decides, not the size a line would lead to: at 125829120 ten more
    // bytes went in, and at 125829130 the next call throws. The size check after the catch shows
    // that a refused line leaves nothing behind.
    try {
        context.AppendBody("too much\r\n");
        FAIL() << "accepted past the limit";
    } catch (const EmailException& e) {
        EXPECT_THAT(e.what(), HasSubstr("Email::AppendBody - max body size reached"));
    }
    EXPECT_EQ(context.GetEmail()->GetBody().size(), kBodyLimit + 10);
}

TEST(MilterContextTest, VerdictStartsFromNeutralIdsAndTheClientAddress)
{
    MilterContext context;
    context.SetClientIP(0x0a00000a);
    context.NewEmail();

    const Verdict verdict = context.ProcessEmail();

    EXPECT_EQ(verdict.result, MilterResult::kContinue);
    EXPECT_FALSE(verdict.spam);
    EXPECT_EQ(verdict.bayesianId, "0");
    EXPECT_EQ(verdict.deliveredId, "0");
    EXPECT_EQ(context.GetEmail()->GetSourceIp(), 0x0a00000au);
}

}  // namespace
