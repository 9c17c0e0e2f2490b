/*
 * Drives one mail from construction to verdict and checks what it hands out at each stage. Text
 * enters either piece by piece (recipients, header, body, then Create) or whole through
 * CreateFromRaw; completion yields the raw text, the sender, the decoded subject and the
 * anonymised lines, from which byte sum, digest and signature are derived. A second group of tests
 * covers the handshake in which one thread waits for a check and another signals its end. The id
 * counter and the remembered day are static, shared by all mails of the process, so tests that
 * depend on them set them first.
 */
#include "mail/Email.h"

#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "framework/MD5.h"
#include "framework/Pointer.h"
#include "framework/StringUtils.h"
#include "mail/AnonymizerEmptyException.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThreadState.h"
#include "tests/support/TextFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Builds a mail with a check requested and no upload, which is what lets SignalCheckDone end a
// wait. Unless asked otherwise the mail keeps id 0 and takes nothing from the shared counter.
Pointer<Email> NewEmail(bool assignId = false)
{
    return MakePointer<Email>(true, false, assignId);
}

// Completes the mail from one text, so it has no envelope: no recipient, no envelope sender and no
// subject handed over by a receiver.
Pointer<Email> FromRaw(const std::string& text)
{
    Pointer<Email> email = NewEmail();
    email->CreateFromRaw(text);
    return email;
}

// Ten times the hang guard, so a wait that returns within the guard can only have been ended by
// the signal, not by its own timeout.
constexpr int kLongerThanTheGuardMs = 10 * testsupport::kHangGuardMs;

// Measured on the steady clock, so a change of the system time during a wait can't distort the
// result.
long long MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

TEST(EmailTest, NewMailDefaults)
{
    // The flags are check, upload and id assignment, in that order. Check and upload differ here
    // so that a swap of the two would show in the assertions below.
    const Pointer<Email> email = MakePointer<Email>(false, true, false);
    EXPECT_EQ(email->GetStatus(), Email::kStatusProcessing);
    EXPECT_EQ(email->GetStatusName(), "Processing");
    EXPECT_EQ(email->GetQuarantinedBy(), 1);
    EXPECT_EQ(email->GetLanguage(), "Unknown");
    EXPECT_EQ(email->GetEmailId(), 0);
    EXPECT_FALSE(email->IsCheckRequested());
    EXPECT_TRUE(email->IsUploadRequested());
    EXPECT_FALSE(email->IsKnownSpam());
    EXPECT_FALSE(email->IsWaiterGone());
    EXPECT_EQ(email->GetHeaderFrom(), "");
}

TEST(EmailTest, IdCounterWrapsAfterItsLargestValue)
{
    // The counter holds the last id given. Starting at 134217725, the next two ids are 134217726
    // and the maximum 134217727; then counting restarts at 1, because 0 marks a mail without an
    // id. The mail created with false in between gets 0 and uses up no number.
    Email::SetEmailIdCounter(Email::kMaxEmailId - 2);
    EXPECT_EQ(NewEmail(true)->GetEmailId(), 134217726);
    EXPECT_EQ(NewEmail(false)->GetEmailId(), 0);
    EXPECT_EQ(NewEmail(true)->GetEmailId(), 134217727);
    EXPECT_EQ(NewEmail(true)->GetEmailId(), 1);
    EXPECT_EQ(NewEmail(true)->GetEmailId(), 2);
}

TEST(EmailTest, IdsStayUniqueAcrossThreads)
{
    // From 0, four threads taking 500 ids each must end exactly at 2000. No duplicates together
    // with that maximum means that every number from 1 to 2000 was given once.
    Email::SetEmailIdCounter(0);
    constexpr int kThreads = 4;
    constexpr int kMails = 500;
    // Sized before the threads start: each thread then appends only to its own inner vector, so
    // the test needs no lock and the counter is the only thing contended for.
    std::vector<std::vector<int>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&ids, t] {
            for (int i = 0; i < kMails; ++i) {
                ids[t].push_back(NewEmail(true)->GetEmailId());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<int> all;
    for (const auto& part : ids) {
        all.insert(all.end(), part.begin(), part.end());
    }
    // adjacent_find compares neighbours only, so duplicates from different threads must first be
    // sorted next to each other. Sorting also puts the largest id at the back.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    EXPECT_EQ(all.back(), kThreads * kMails);
}

TEST(EmailTest, NewDayResetsTheIdCounter)
{
    // Each call compares its day with the one remembered from the call before and then remembers
    // the new one, so the order of these calls matters. This first one needs a process in which
    // the same day has not been remembered already.
    EXPECT_TRUE(Email::IsNewDay());
    EXPECT_TRUE(Email::IsNewDay("2024-06-04"));
    EXPECT_FALSE(Email::IsNewDay("2024-06-04"));
    // With the day unchanged the counter is left alone, so 57 leads to 58. The change to the next
    // day then sets it back to 0, and the next mail gets 1.
    Email::SetEmailIdCounter(57);
    EXPECT_FALSE(Email::IsNewDay("2024-06-04"));
    EXPECT_EQ(NewEmail(true)->GetEmailId(), 58) << "the same day goes on counting";
    EXPECT_TRUE(Email::IsNewDay("2024-06-05"));
    EXPECT_EQ(NewEmail(true)->GetEmailId(), 1);
    // A counter of 1 survives the change of day, so the next id is 2 and not 1. Only higher counts
    // are seen to be reset here.
    Email::SetEmailIdCounter(1);
    EXPECT_TRUE(Email::IsNewDay("2024-06-06"));
    EXPECT_EQ(NewEmail(true)->GetEmailId(), 2) << "a count of 1 is not reset";
    // Same bytes, same day: no prefix or length games.
    EXPECT_TRUE(Email::IsNewDay("2024-06-0"));
    // The shorter string has replaced the remembered day, so the full date counts as new again
    // although it was seen two calls earlier.
    EXPECT_TRUE(Email::IsNewDay("2024-06-06"));
}

TEST(EmailTest, Envelope)
{
    const Pointer<Email> one = NewEmail();
    // Recipients are lowered in case as they are added and joined with a single blank. The angle
    // brackets stay part of the stored text.
    one->AddRecipient("<Alice@Example.COM>");
    EXPECT_EQ(one->GetTo(), "<alice@example.com>");
    EXPECT_FALSE(one->HasMultipleRecipients());

    const Pointer<Email> three = NewEmail();
    three->AddRecipient("<Alice@Example.COM>");
    three->AddRecipient("<bob@example.org>");
    three->AddRecipient("<CAROL@example.net>");
    EXPECT_EQ(three->GetTo(), "<alice@example.com> <bob@example.org> <carol@example.net>");
    EXPECT_TRUE(three->HasMultipleRecipients());

    // The sender as sent: the lists and filters take their own form of it.
    three->SetMailFrom("<Sender@Example.ORG>");
    EXPECT_EQ(three->GetMailFrom(), "<Sender@Example.ORG>");
    // The first subject handed over wins; later calls are ignored, which is how a second Subject
    // line leaves the first in place.
    three->SetSubject("First");
    three->SetSubject("Second");
    EXPECT_EQ(three->GetRawSubject(), "First");
    three->SetSourceIp(0x0100007f);
    EXPECT_EQ(three->GetSourceIp(), 0x0100007fu);
}

TEST(EmailTest, BodySizeLimit)
{
    const Pointer<Email> email = NewEmail();
    // The limit is tested against the size before the append, not after. At exactly kMaxBodySize
    // the next line still goes in, giving kMaxBodySize + 3; only the call after that finds the
    // body too long and throws.
    email->AppendBody(std::string(Email::kMaxBodySize, 'x'));
    // Not yet longer than the limit: one more line fits.
    email->AppendBody("y\r\n");
    try {
        email->AppendBody("z\r\n");
        FAIL() << "no exception";
    } catch (const EmailException& e) {
        EXPECT_STREQ(e.what(), "Email::AppendBody - max body size reached");
    }
    // The refused line leaves no trace: the body has the size it had before the failed call. It
    // may therefore exceed the limit by the last accepted append.
    EXPECT_EQ(email->GetBody().size(), Email::kMaxBodySize + 3);
}

TEST(EmailTest, CompletionFromTheSession)
{
    const Pointer<Email> email = NewEmail();
    email->AppendHeader("From: Joe <Joe@Example.com>\r\n");
    email->AppendHeader("Subject: hello\r\n");
    email->AppendHeader("\r\n");
    email->AppendBody("Hi there\r\n");
    email->AddRecipient("<rcpt@example.net>");
    // The two arguments replace the check and upload flags given at construction. NewEmail set
    // true and false, and the assertions below see the opposite.
    email->Create(false, true);
    EXPECT_EQ(email->GetRaw(), "From: Joe <Joe@Example.com>\r\nSubject: hello\r\n\r\nHi there\r\n");
    EXPECT_EQ(email->GetHeaderFrom(), "<Joe@Example.com>");
    // The From line is missing from the anonymised lines, while the empty line between header and
    // body is kept as an entry of its own. It counts in the byte sum and the digest.
    EXPECT_EQ(email->GetAnonymisedLines(), (std::vector<std::string>{"Subject: hello", "", "Hi there"}));
    EXPECT_EQ(email->GetAnonymizerVersion(), "101");
    EXPECT_FALSE(email->IsCheckRequested());
    EXPECT_TRUE(email->IsUploadRequested());
}

TEST(EmailTest, CompletionFromStoredTexts)
{
    const Pointer<Email> email = NewEmail();
    // The arguments are sender, recipient, subject, header and body. Header and body are joined as
    // they are, so the header text must already end with its empty line.
    email->Create("<Sender@Example.ORG>", "<Rcpt@Example.NET>", "Mixed Case", "Subject: Mixed Case\r\n\r\n",
                  "Hello\r\nVisit http://www.Shop.example.com:8080/x today\r\n");
    EXPECT_EQ(email->GetMailFrom(), "<Sender@Example.ORG>");
    EXPECT_EQ(email->GetTo(), "<rcpt@example.net>");
    EXPECT_EQ(email->GetRawSubject(), "Mixed Case");
    EXPECT_EQ(email->GetHeaders(), "Subject: Mixed Case\r\n\r\n");
    EXPECT_EQ(email->GetRaw(),
              "Subject: Mixed Case\r\n\r\nHello\r\nVisit http://www.Shop.example.com:8080/x today\r\n");
    EXPECT_EQ(email->GetLongestUrlHost(), "Shop.example.com");
}

TEST(EmailTest, CreateFromRawSplitsOffTheHeader)
{
    // The cut is at the first empty line, and the header loses the line ends around it. Later
    // empty lines belong to the body, and a text without one is all header.
    struct Case {
        std::string raw;
        std::string headers;
    };
    const Case cases[] = {
        {"Subject: a\r\n\r\nbody", "Subject: a"},
        {"Subject: a\r\nX: b\r\n\r\nbody\r\n\r\nmore", "Subject: a\r\nX: b"},
        {"Subject: a\r\nbody", "Subject: a\r\nbody"},
        {"abc", "abc"},
    };
    for (const Case& c : cases) {
        const Pointer<Email> email = FromRaw(c.raw);
        EXPECT_EQ(email->GetHeaders(), c.headers) << c.raw;
        // CreateFromRaw does not fill the body, even where the text has one. Code that needs the
        // body of such a mail has to take it from the raw text.
        EXPECT_EQ(email->GetBody(), "");
        EXPECT_EQ(email->GetRaw(), c.raw);
    }
}

TEST(EmailTest, FindHeaderFrom)
{
    struct Case {
        const char* name;
        std::string raw;
        std::string headerFrom;
    };
    // The result is the bare address in angle brackets, added if the field had none, in the case
    // it was sent in. A field may run over several folded lines. From lines in the body count only
    // when the header has no From field, as with the misspelt "Fr om"; an address outside a From
    // line never counts.
    const Case cases[] = {
        {"plain, kept as sent", "From: \"Joe\" <Joe@Example.COM>\r\n\r\nbody", "<Joe@Example.COM>"},
        {"upper-case name", "FROM: joe@example.com\r\n\r\nbody", "<joe@example.com>"},
        {"address folded onto the next line", "From: Joe Bloggs\r\n\t<Joe@Example.com>\r\n\r\nbody",
         "<Joe@Example.com>"},
        {"address on the field's second continuation line",
         "From: Joe\r\n\tBloggs\r\n\t<joe@example.com>\r\n\r\nbody", "<joe@example.com>"},
        {"only the first From field counts",
         "From: Joe\r\n\tBloggs\r\nSubject: x\r\nfrom: <Second@Example.com>\r\n\r\nbody", ""},
        {"blanks before the colon", "From : a@example.com\r\n\r\nFrom: b@example.com\r\nbody", "<a@example.com>"},
        {"a tab before the colon", "Subject: x\r\nFrom\t: a@example.com\r\n\r\nbody", "<a@example.com>"},
        {"a name with a blank inside is no field", "Fr om: a@example.com\r\n\r\nFrom: b@example.com\r\nbody",
         "<b@example.com>"},
        {"the first address wins", "Reply-To: r@example.org\r\nFrom: a@example.com\r\nFrom: b@example.com\r\n\r\nbody",
         "<a@example.com>"},
        {"a From line in the body", "Subject: x\r\n\r\nForwarded:\r\nFrom: Body@Example.com\r\n", "<Body@Example.com>"},
        {"other fields ending in from", "X-From: a@example.com\r\nReply-From: b@example.com\r\n\r\nbody", ""},
        {"bare name", "From:\r\n <joe@example.com>\r\n\r\nbody", "<joe@example.com>"},
        {"no From line", "Subject: x\r\n\r\nbody a@example.com", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FromRaw(c.raw)->GetHeaderFrom(), c.headerFrom) << c.name;
    }
}

// The sender is the From field's first mailbox, read by the address
// grammar from the field's own lines: never the text of a display name or
// a comment, never the field after it. A field that names no mailbox
// gives none, so the envelope sender stands in.
TEST(EmailTest, TheSenderIsTheFromFieldsFirstMailbox)
{
    struct Case {
        std::string from;
        std::string headerFrom;
    };
    const Case cases[] = {
        {"\"q\"@evil.test", "<\"q\"@evil.test>"},
        {"\"a b\"@ex.test", "<\"a b\"@ex.test>"},
        {"Name <\"x y\"@ex.test>", "<\"x y\"@ex.test>"},
        {"undisclosed-recipients:;", ""},
        {"MAILER DAEMON <>", ""},
        {"\"boss@partner.test\" <spam@evil.test>", "<spam@evil.test>"},
        {"(boss@partner.test) spam@evil.test", "<spam@evil.test>"},
        {"boss@partner.test <spam@evil.test>", "<spam@evil.test>"},
        {"Joe Bloggs", ""},
        {"", ""},
        {"Joe Bloggs\r\n <Joe@Example.com>", "<Joe@Example.com>"},
        {"Team: \"Ann\" <ann@team.test>, bob@team.test;", "<ann@team.test>"},
        {"Smith, John <j@x.test>", "<j@x.test>"},
        {"joe@[192.0.2.1]", "<joe@[192.0.2.1]>"},
        {"J\xc3\xb6rg <j\xc3\xb6rg@sender.test>", "<j\xc3\xb6rg@sender.test>"},
        // Where the grammar finds no mailbox, the address a reader shows.
        {"e..x@evil2.test", "<e..x@evil2.test>"},
        {"Name <<spam@evil2.test>>", "<spam@evil2.test>"},
        {"Name spam@evil2.test>", "<spam@evil2.test>"},
        {"Group:; spam@evil2.test", "<spam@evil2.test>"},
        {"spam@evil2.test other@ok.test", "<spam@evil2.test>"},
        {"[boss] spam@evil2.test", "<spam@evil2.test>"},
        {"Name <spam@evil2.test.>", "<spam@evil2.test.>"},
        {"\"boss@partner.test\" <spam@evil2.test.>", "<spam@evil2.test.>"},
        {"(boss@partner.test) e..x@evil2.test", "<e..x@evil2.test>"},
        {"\"boss@partner.test\"", ""},
        {"(boss@partner.test)", ""},
        {"Name <@evil2.test>", ""},
        // The first mailbox a reader shows, never a later one.
        {"Sender <a..b@example.net>, Other <ceo@example.org>", "<a..b@example.net>"},
        {"a@b@c.test", ""},
        {"Name <a@b@c.test>, ceo@example.org", ""},
        {"Name <a@x..test>, ceo@example.org", ""},
    };
    for (const Case& c : cases) {
        const std::string raw =
            "From: " + c.from + "\r\nTo: u9@local.test\r\nSubject: s\r\n\r\nFrom: body@later.test\r\n";
        EXPECT_EQ(FromRaw(raw)->GetHeaderFrom(), c.headerFrom) << c.from;
    }
}

// Every From field after the first is kept for the lists, read as the
// first is; the header ends at a line that is neither a field nor a fold,
// and the body's From lines are looked at only without a From field.
TEST(EmailTest, TheFromFieldsOfTheHeaderSection)
{
    struct Case {
        const char* name;
        std::string raw;
        std::string headerFrom;
        std::vector<std::string> others;
    };
    const Case cases[] = {
        {"one", "From: a@d.test\r\nSubject: s\r\n\r\nFrom: b@d.test\r\n", "<a@d.test>", {}},
        {"two", "From : x@plain.test\r\nFrom: Name <a@d.test>\r\n\r\nbody", "<x@plain.test>", {"<a@d.test>"}},
        {"three, one of none", "From: x@p.test\r\nSubject: s\r\nfrom: Name\r\nFROM:\r\n <c@d.test>\r\n\r\nb",
         "<x@p.test>",
         {"", "<c@d.test>"}},
        {"the first of none", "From: Name\r\nFrom: a@d.test\r\n\r\nbody", "", {"<a@d.test>"}},
        {"after a line that is no field", "From: x@p.test\r\nno field\r\nFrom: a@d.test\r\n\r\nbody",
         "<x@p.test>",
         {}},
        // The header ends there for the From field as for the Subject; a
        // From line of the body, after the empty line, still names one.
        {"only after a line that is no field", "Subject: s\r\nno field\r\nFrom: a@d.test\r\n\r\nbody", "", {}},
        {"in the body after a line that is no field", "Subject: s\r\nno field\r\nX: y\r\n\r\nFrom: a@d.test\r\n",
         "<a@d.test>",
         {}},
        {"Resent-From is no From field", "From: x@p.test\r\nResent-From: a@d.test\r\n\r\nbody", "<x@p.test>", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pointer<Email> email = FromRaw(c.raw);
        EXPECT_EQ(email->GetHeaderFrom(), c.headerFrom);
        EXPECT_EQ(email->GetOtherHeaderFroms(), c.others);
        // Several means several fields, not several addresses: an entry that is empty still
        // counts.
        EXPECT_EQ(email->HasSeveralFromFields(), !c.others.empty());
    }
}

// The receiver hands the first Subject line it meets; one after the end of
// the header section is no subject for any row.
TEST(EmailTest, ASubjectLineAfterTheHeaderEndIsNoRawSubject)
{
    // The two runs differ in one line only. "no field" ends the header section, so the Subject
    // line below it is discarded; "X-B: field" continues the section, so the same line counts.
    for (const auto& [second, rawSubject] :
         {std::pair<std::string, std::string>{"no field", ""}, {"X-B: field", " late"}}) {
        SCOPED_TRACE(second);
        const Pointer<Email> email = NewEmail();
        email->AppendHeader("From: a@d.test\r\nX-A: 1\r\n" + second + "\r\nSubject: late\r\n\r\n");
        // Stands in for the receiver, which hands over the text after the colon with its leading
        // blank. The raw subject keeps that blank, while GetSubject returns the text without it.
        email->SetSubject(" late");
        email->Create(true, false);
        EXPECT_EQ(email->GetRawSubject(), rawSubject);
        EXPECT_EQ(email->GetSubject(), rawSubject.empty() ? "" : "late");
    }
}

TEST(EmailTest, AnonymizerEmpty)
{
    const Pointer<Email> email = NewEmail();
    // From and Received lines are both dropped by the anonymiser, and the empty line alone does
    // not count as content, so nothing is left to fingerprint.
    email->AppendHeader("From: a@example.com\r\nReceived: by x\r\n\r\n");
    try {
        email->Create(true, false);
        FAIL() << "no exception";
    } catch (const AnonymizerEmptyException& e) {
        EXPECT_STREQ(e.what(), "Anonymizer empty");
    }
    // The exception comes after the raw text and the sender have been set, so a caller that
    // catches it can still store the mail and judge it by its sender.
    EXPECT_EQ(email->GetRaw(), "From: a@example.com\r\nReceived: by x\r\n\r\n");
    EXPECT_EQ(email->GetHeaderFrom(), "<a@example.com>");
    EXPECT_TRUE(email->GetAnonymisedLines().empty());
    // No fingerprint, and nothing that looks like one.
    EXPECT_FALSE(email->HasFingerprint());
    EXPECT_EQ(email->GetDigestHex(), "");
    EXPECT_EQ(email->GetMd5(), "");
    EXPECT_EQ(email->GetByteSum(), "");
    EXPECT_EQ(email->GetSignature(), "");
    EXPECT_EQ(email->GetSignatureVersion(), "");
}

TEST(EmailTest, NoFingerprintBeforeCompletion)
{
    const Pointer<Email> email = NewEmail();
    EXPECT_FALSE(email->HasFingerprint());
    EXPECT_EQ(email->GetDigestHex(), "");
    // The byte form can't be empty as the text form can: it returns a value-initialised array.
    // HasFingerprint has to be asked first to tell this from a real digest.
    EXPECT_EQ(email->GetDigestBytes(), Email::DigestBytes{});
}

TEST(EmailTest, ByteSumAndDigestOfTheWorkedExample)
{
    // Lines "Subject: x" (930) and "": 930 + 23 + 0 + 23.
    const Pointer<Email> email = FromRaw("Subject: x\r\n\r\n");
    ASSERT_EQ(email->GetAnonymisedLines(), (std::vector<std::string>{"Subject: x", ""}));
    EXPECT_TRUE(email->HasFingerprint());
    EXPECT_EQ(email->GetByteSum(), "976");
    // The digest covers the anonymised lines joined with CRLF, with none after the last line.
    // "Subject: x" and "" therefore give "Subject: x\r\n", where the line end is the separator and
    // not a terminator.
    EXPECT_EQ(email->GetMd5(), MD5Hex("Subject: x\r\n"));
    EXPECT_EQ(email->GetDigestHex(), email->GetMd5());
    EXPECT_EQ(email->GetSignatureVersion(), "1027");
    EXPECT_EQ(email->GetSubject(), "x");
    EXPECT_EQ(email->GetSignature().size(), 128u);
    // The byte form and the hex form must describe the same digest, since callers may use either
    // one.
    const Email::DigestBytes digest = email->GetDigestBytes();
    EXPECT_EQ(BytesToHex(digest.data(), digest.size()), email->GetMd5());
}

TEST(EmailTest, SignatureOfAOneWordMail)
{
    // The one word "abc" fills bucket 17 and bucket 25 with 3 each.
    std::string expected(128, '0');
    // The signature is 64 buckets written as two hex digits each, so bucket 17 starts at character
    // 34 and bucket 25 at 50. All other digits stay 0, which shows that the field name "Subject"
    // adds nothing.
    expected.replace(34, 2, "03");
    expected.replace(50, 2, "03");
    const Pointer<Email> email = FromRaw("Subject: abc\r\n\r\n");
    EXPECT_EQ(email->GetSignature(), expected);
    const Email::SignatureBytes bytes = email->GetSignatureBytes();
    EXPECT_EQ(BytesToHex(bytes.data(), bytes.size()), expected);
}

TEST(EmailTest, ByteSumIsWrittenAsASigned32BitNumber)
{
    // 3743 for the header line, 23 per line, 255 per body byte: 2167503812,
    // past 2^31. The part is no text, so only the sums see its bytes.
    const std::string raw =
        "Content-Type: application/octet-stream\r\n\r\n" + std::string(8500000, '\xFF') + "\r\n";
    // Written as a signed number the sum wraps: 2167503812 - 4294967296 = -2127463484. Widening
    // the type of the sum would change the text for large mails and so break any comparison with
    // values already written.
    EXPECT_EQ(FromRaw(raw)->GetByteSum(), "-2127463484");
}

TEST(EmailTest, AnonymisedLinesAreCappedAt800)
{
    std::string raw = "Subject: s\r\n\r\n";
    // Subject, empty line and 998 body lines make 1000 lines. The cap keeps the first 800, so 798
    // of the "x" lines remain.
    for (int i = 0; i < 998; ++i) {
        raw += "x\r\n";
    }
    const Pointer<Email> email = FromRaw(raw);
    ASSERT_EQ(email->GetAnonymisedLines().size(), 800u);
    // "Subject: s" is 925, each line adds 23 and each "x" 120.
    EXPECT_EQ(email->GetByteSum(), std::to_string(925 + 23 + 23 + 798 * (120 + 23)));
    // Rebuilds the joined text of the kept lines: the CRLF after the subject leads to the empty
    // line, and each further "x" brings the separator before it. The digest thus covers the same
    // 800 lines as the byte sum, 115085 in this case.
    std::string joined = "Subject: s\r\n";
    for (int i = 0; i < 798; ++i) {
        joined += "\r\nx";
    }
    EXPECT_EQ(email->GetMd5(), MD5Hex(joined));
}

TEST(EmailTest, FingerprintIsComputedOnceForConcurrentCallers)
{
    testsupport::TempDir logs;
    // Logging is redirected before the mail is created, so that a computation would be counted
    // whether it ran during completion or on the first getter call. The thread debug level is
    // needed for the start line searched for below.
    fwk::Logger::SetSettings(logs.Path(), fwk::kLogDebugThread, false, false);
    std::string raw = "Subject: concurrent\r\nContent-Type: text/html\r\n\r\n";
    // A longer HTML text makes the computation last longer, which makes it likelier that the
    // threads meet while it is running.
    for (int i = 0; i < 200; ++i) {
        raw += "<p>Some words <a href=\"http://example.com/page\">and a link</a></p>\r\n";
    }
    const Pointer<Email> email = FromRaw(raw);

    constexpr int kThreads = 8;
    // One slot per thread, allocated beforehand, so the threads share only the mail and not the
    // place they write to.
    std::vector<std::string> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&email, &results, t] {
            // Each thread copies the pointer while the others do the same, so taking a reference
            // is exercised concurrently as well.
            const Pointer<Email> mine = email;
            results[t] = mine->GetSignature() + mine->GetMd5() + mine->GetByteSum() + mine->GetSubject();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Equal results alone would also be met by eight empty ones; the length check after the loop
    // rules that out.
    for (const std::string& result : results) {
        EXPECT_EQ(result, results.front());
    }
    EXPECT_EQ(email->GetSignature().size(), 128u);
    const auto lines = testsupport::ReadLines(fwk::LogFile::GetFileName());
    // Each run of the signature algorithm logs one start line. Exactly one line means that the
    // other threads waited for the first computation or found it finished, and did not repeat it.
    const auto computations = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("Email::Signature - SignatureAlgorithm - Start") != std::string::npos;
    });
    EXPECT_EQ(computations, 1);
}

TEST(EmailTest, SignalBeforeWaitIsNotLost)
{
    const Pointer<Email> email = NewEmail();
    // The signal is remembered in the mail, so a check that finishes before anybody waits still
    // lets the later wait return at once.
    email->SignalCheckDone();
    // Waits longer than the hang guard: only the signal ends them.
    EXPECT_TRUE(testsupport::FinishesWithin([email] { email->WaitForCheck(kLongerThanTheGuardMs); }));
    // The flag is set when WaitForCheck returns, whatever ended the wait. It says that nobody is
    // waiting any longer, not that the time ran out.
    EXPECT_TRUE(email->IsWaiterGone());
    // The latch stays open.
    EXPECT_TRUE(testsupport::FinishesWithin([email] { email->WaitForCheck(kLongerThanTheGuardMs); }));
}

TEST(EmailTest, SignalWakesTheWaitingThread)
{
    const Pointer<Email> email = NewEmail();
    // Carries the kernel thread id of the waiting thread to the worker, with 0 meaning not yet
    // known. Shared ownership keeps it valid for both threads, even if the wait outlasts the hang
    // guard.
    auto waiter = std::make_shared<std::atomic<pid_t>>(0);
    std::thread worker([email, waiter] {
        while (*waiter == 0) {
            std::this_thread::yield();
        }
        // The id is published just before the wait begins, so knowing it is not enough. The worker
        // signals only once that thread is blocked; otherwise this would merely repeat the case of
        // a signal before the wait.
        EXPECT_TRUE(testsupport::WaitUntilBlocked(*waiter)) << "the wait ended before the signal";
        // The verdict is written before the signal because the waiter may read it as soon as it
        // wakes. In the opposite order it could see the values from before the check.
        email->SetKnownSpam(true);
        email->SetQuarantinedBy(2);
        email->SignalCheckDone();
    });
    EXPECT_TRUE(testsupport::FinishesWithin([email, waiter] {
        *waiter = testsupport::KernelThreadId();
        email->WaitForCheck(kLongerThanTheGuardMs);
    }));
    // Joined before the test ends, since a std::thread destroyed while still joinable terminates
    // the process.
    worker.join();
    EXPECT_TRUE(email->IsWaiterGone());
    EXPECT_TRUE(email->IsKnownSpam());
    EXPECT_EQ(email->GetQuarantinedBy(), 2);
}

TEST(EmailTest, WaitTimesOutWhenNoCheckWasRequested)
{
    const Pointer<Email> email = MakePointer<Email>(false, false, false);
    // Without a requested check the signal does not open the latch, so the wait below runs its
    // full 100 ms.
    email->SignalCheckDone();
    EXPECT_FALSE(email->IsWaiterGone());
    const auto start = Clock::now();
    email->WaitForCheck(100);
    // The bound is 10 ms below the timeout to allow for timer rounding. There is no upper bound,
    // because a loaded machine may wake the thread late.
    EXPECT_GE(MillisecondsSince(start), 90);
    EXPECT_TRUE(email->IsWaiterGone());
}

TEST(EmailTest, WaiterGoneTellsTheWorkerToDropTheMail)
{
    const Pointer<Email> email = NewEmail();
    // A check is requested here but never signalled, so the 10 ms run out. The worker can then
    // learn from the flag that its verdict would reach nobody.
    email->WaitForCheck(10);
    EXPECT_TRUE(email->IsWaiterGone());
    // A late signal does no harm.
    email->SignalCheckDone();
}

TEST(EmailTest, VerdictFlags)
{
    const Pointer<Email> email = MakePointer<Email>(true, true, false);
    // Setting the verdict to false leaves the upload request alone; setting it to true withdraws
    // the request, as a mail already known as spam is not uploaded.
    email->SetKnownSpam(false);
    EXPECT_TRUE(email->IsUploadRequested());
    email->SetKnownSpam(true);
    EXPECT_TRUE(email->IsKnownSpam());
    EXPECT_FALSE(email->IsUploadRequested());
    // Overwrites both flags outright, so an upload can be requested again after the verdict had
    // withdrawn it.
    email->SetCheckUpload(false, true);
    EXPECT_FALSE(email->IsCheckRequested());
    EXPECT_TRUE(email->IsUploadRequested());
    email->SetQuarantinedBy(8);
    EXPECT_EQ(email->GetQuarantinedBy(), 8);
    email->SetReason("RBL: IP(192.0.2.1)");
    EXPECT_EQ(email->GetReason(), "RBL: IP(192.0.2.1)");
}

TEST(EmailTest, StatusNames)
{
    const std::pair<int, const char*> cases[] = {
        {0, "Delivered"}, {1, "Quarantined"}, {2, "Graylisted"}, {3, "Errors"}, {4, "Processing"}, {5, ""}, {-1, ""},
    };
    const Pointer<Email> email = NewEmail();
    for (const auto& [status, name] : cases) {
        // Any number is accepted as a status; one outside 0 to 4 has an empty name and raises no
        // error.
        email->SetStatus(status);
        EXPECT_EQ(email->GetStatusName(), name) << status;
    }
}

TEST(EmailTest, TheViewKeepsBodyLinesTheAnonymisedLinesDrop)
{
    // The anonymised header stays open past the blank line: body lines with a
    // colon or a leading blank are dropped from the fingerprint, not from the
    // view.
    struct Case {
        // The text and htmlText fields hold a piece that the matching part of the view must
        // contain. An empty string means that this part must be empty itself.
        const char* name;
        std::string raw;
        std::string text;
        std::string htmlText;
    };
    const Case cases[] = {
        {"colon lines",
         "Subject: news\r\nContent-Type: text/plain\r\n\r\nRead online: https://x.example/1\r\n"
         "Top story: tariffs fall\r\n",
         "Top story: tariffs fall", ""},
        {"indented lines", "Subject: news\r\nDate: today\r\n\r\n   WEEKLY DIGEST\r\n\tIssue 7\r\n", "WEEKLY DIGEST",
         ""},
        {"html line", "Subject: news\r\nContent-Type: text/html\r\n\r\n<p>Note: offer ends</p>\r\n", "",
         "Note: offer ends"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pointer<Email> email = FromRaw(c.raw);
        // The Subject line survives anonymising in each case, so there is a fingerprint even
        // though the body lines are missing from it.
        ASSERT_TRUE(email->HasFingerprint());
        const Email::View view = email->GetView();
        EXPECT_NE(view.text.find(c.text), std::string::npos) << view.text;
        // Searching for an empty string always succeeds, so the search alone would accept
        // unexpected text. Comparing emptiness closes that gap, here and for the HTML part.
        EXPECT_EQ(view.text.empty(), c.text.empty());
        EXPECT_NE(view.htmlText.find(c.htmlText), std::string::npos) << view.htmlText;
        EXPECT_EQ(view.htmlText.empty(), c.htmlText.empty());
    }
}

// The subject every reader of the mail meets is the first Subject field as
// received, decoded: the anonymiser's removal of the recipient's mailbox
// name from each line never reaches it.
TEST(EmailTest, TheSubjectIsTheDecodedSubjectFieldAsReceived)
{
    struct Case {
        const char* name;
        std::string recipient;
        std::string header;
        std::string subject;
    };
    // Characters outside ASCII come out as HTML entities, named where a name exists and numeric
    // otherwise: the bytes F0 9F 98 80 are U+1F600 and give "&#128512;". A NUL becomes "&#0;" and
    // does not cut off the text after it. In the koi8-r case the charset stands after the end of
    // the header and is ignored, so byte E9 is still read as e acute.
    const Case cases[] = {
        {"plain", "<u9@local.test>", "Subject: Zebrafish news\r\n", "Zebrafish news"},
        {"mailbox name inside the subject", "<s@local.test>", "Subject: Zebrafish news\r\n", "Zebrafish news"},
        {"mailbox name inside the field name", "<u@local.test>", "Subject: Zebrafish news\r\n", "Zebrafish news"},
        {"several recipients", "<a@local.test> <b@other.test>", "Subject: Zebrafish news\r\n", "Zebrafish news"},
        {"encoded word", "<u9@local.test>", "Subject: =?utf-8?q?Zebrafish?=\r\n", "Zebrafish"},
        {"encoded non-ASCII", "<u9@local.test>", "Subject: =?utf-8?q?Caf=C3=A9?=\r\n", "Caf&eacute;"},
        {"after many fields", "<u9@local.test>",
         "Message-ID: <m@x.test>\r\nDate: Thu, 17 Dec 2026 01:00:00 +0000\r\nMIME-Version: 1.0\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nSubject: Zebrafish news\r\n",
         "Zebrafish news"},
        {"8-bit text in the declared charset", "<u9@local.test>",
         "Content-Type: text/plain; charset=iso-8859-1\r\nSubject: Caf\xe9\r\n", "Caf&eacute;"},
        {"folded", "<u9@local.test>", "Subject: Zebrafish\r\n news\r\n", "Zebrafish news"},
        {"blanks before the colon", "<u9@local.test>", "Subject : Zebrafish news\r\n", "Zebrafish news"},
        {"the first of two", "<u9@local.test>", "Subject: first\r\nSubject: second\r\n", "first"},
        {"none", "<u9@local.test>", "X-Subject: not this\r\n", ""},
        // Every character kept, as readers show it.
        {"emoji in a B word", "<u9@local.test>", "Subject: =?utf-8?B?8J+YgCBTYWxlIQ==?=\r\n", "&#128512; Sale!"},
        {"emoji in a Q word", "<u9@local.test>", "Subject: =?utf-8?Q?=F0=9F=98=80_Sale!?=\r\n", "&#128512; Sale!"},
        {"emoji in bare UTF-8", "<u9@local.test>", "Subject: \xF0\x9F\x98\x80 Sale!\r\n", "&#128512; Sale!"},
        {"emoji in declared UTF-8", "<u9@local.test>",
         "Content-Type: text/plain; charset=utf-8\r\nSubject: \xF0\x9F\x98\x80 Sale!\r\n", "&#128512; Sale!"},
        {"bare UTF-8", "<u9@local.test>", "Subject: Herr M\xC3\xBCller\r\n", "Herr M&uuml;ller"},
        {"padding past a group", "<u9@local.test>", "Subject: =?utf-8?B?YWJj====?=\r\n", "abc"},
        {"unpadded Base64", "<u9@local.test>", "Subject: =?utf-8?B?YQ?=\r\n", "a"},
        {"an encoded NUL", "<u9@local.test>", "Subject: =?utf-8?B?AA==?=x\r\n", "&#0;x"},
        // The header ends at a line that is no field.
        {"after a line that is no field", "<u9@local.test>", "X-A: 1\r\nno field here\r\nSubject: late\r\n", ""},
        {"charset after a line that is no field", "<u9@local.test>",
         "Subject: caf\xE9\r\nno field\r\nContent-Type: text/plain; charset=koi8-r\r\n", "caf&eacute;"},
        {"a fold is no end", "<u9@local.test>", "X-A: 1\r\n folded\r\nSubject: kept\r\n", "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pointer<Email> email = NewEmail();
        email->AddRecipient(c.recipient);
        email->AppendHeader("From: a@sender.test\r\n" + c.header + "\r\n");
        // A decoy for the cases without a Subject field in the header: a search running on into
        // the body would return this text where an empty subject is expected.
        email->AppendBody("Subject: a body line is no subject\r\n");
        email->Create(true, false);
        EXPECT_EQ(email->GetSubject(), c.subject);
    }
}
