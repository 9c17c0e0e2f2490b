// What the MTA is handed when the gateway writes a received mail anew (the
// verdict headers, the report-spam part): through the real zarn program to
// a fake MTA that records the bytes. Every line ends in CR LF, the received
// fields keep their order and their lines as they came, and the verdict
// headers stand in the header section.

#include "tests/engine/RecipientMail.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/LoopbackSocket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>

namespace rewritten_mail_test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;

constexpr int kStreamTimeoutMs = testsupport::kHangGuardMs;

// Every CR of the bytes is followed by LF and every LF follows a CR.
bool OnlyCrLfLineEnds(const std::string& bytes)
{
    for (size_t at = 0; at < bytes.size(); ++at) {
        const bool lone = bytes[at] == '\r' ? at + 1 == bytes.size() || bytes[at + 1] != '\n'
                                            : bytes[at] == '\n' && (at == 0 || bytes[at - 1] != '\r');
        if (lone) {
            return false;
        }
    }
    return true;
}

struct Outcome {
    std::string replies;
    std::vector<testsupport::ReceivedMail> mails;
    std::string transcript;
};

// One session from an outside client that sends the data (ended by
// CR LF "." CR LF here) and leaves.
Outcome SendThrough(const GatewaySetup& setup, const std::string& data)
{
    FakeSMTPServer mta;
    Gateway gateway;
    Outcome outcome;
    if (!gateway.Start(mta.Port(), setup)) {
        outcome.replies = gateway.Failure();
        return outcome;
    }
    testsupport::UniqueFd connection = testsupport::ConnectTo("127.0.0.1", gateway.ProxyPort());
    const std::string stream =
        "EHLO client.outside.example\r\nMAIL FROM:<good@outside.example>\r\n"
        "RCPT TO:<rcpt@local.test>\r\nDATA\r\n" +
        data + ".\r\nQUIT\r\n";
    if (connection.IsValid() && testsupport::SendText(connection.Get(), stream)) {
        outcome.replies = testsupport::ReceiveUntilClosed(connection.Get(), kStreamTimeoutMs);
    }
    outcome.mails = mta.ReceivedMails();
    outcome.transcript = mta.Transcript();
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    return outcome;
}

GatewaySetup OutsideClient(std::vector<std::pair<std::string, std::string>> database)
{
    GatewaySetup setup;
    setup.settings = "test_client_ip=203.0.113.7\n";
    setup.database = std::move(database);
    setup.database.emplace_back("gray_listing", "0");
    return setup;
}

TEST(RewrittenMailTest, TheReportPartKeepsTheReceivedFieldsAsTheyCame)
{
    // Trace fields and a signature folded as real mail folds them, above
    // the fields the rewrite replaces.
    const std::string trace =
        "Received: from a.example (a.example [198.51.100.1])\r\n"
        "\tby b.example with ESMTP id 123\r\n"
        "\tfor <rcpt@local.test>; Tue, 15 Dec 2026 10:00:00 +0000\r\n"
        "Received:from c.example\r\n"
        "    by a.example; Tue, 15 Dec 2026 09:59:00 +0000\r\n"
        "DKIM-Signature: v=1; a=rsa-sha256; d=outside.example; s=s1;\r\n"
        "\th=from:subject; bh=YWJj; b=ZGVm\r\n"
        "From: good@outside.example\r\n"
        "Subject: folded\r\n"
        "Message-ID: <1@outside.example>\r\n";
    const std::string data = trace + "Content-Type: text/plain;\r\n charset=\"us-ascii\"\r\n\r\nthe body\r\n";
    const Outcome outcome =
        SendThrough(OutsideClient({{"use_report_spam", "1"}, {"web_hostname", "192.0.2.10"}}), data);

    ASSERT_EQ(outcome.mails.size(), 1u) << outcome.replies;
    const std::string& mail = outcome.mails[0].data;
    EXPECT_TRUE(OnlyCrLfLineEnds(outcome.transcript)) << outcome.transcript;
    // In their order and byte for byte; the multipart's Content-Type where
    // the received one stood.
    EXPECT_THAT(mail, StartsWith(trace + "Content-Type: multipart/mixed;\r\n    boundary=\"")) << mail;
    const std::string header = mail.substr(0, mail.find("\r\n\r\n"));
    EXPECT_THAT(header, HasSubstr("\r\nX-ZARN-status: Clean\r\n"));
    EXPECT_THAT(mail, HasSubstr("\r\nthe body\r\n"));
    EXPECT_THAT(mail, HasSubstr("filename=ReportSpam.html"));
}

// The recipient reads the sender's text and fields as they came, with the
// report part added: read back by a reader of the recipient's kind, which
// decodes the text by its label and ends the header at the first line that
// is neither a field nor a fold.
TEST(RewrittenMailTest, TheRecipientOfTheReportPartReadsTheTextAndFieldsAsTheyCame)
{
    struct Case {
        const char* name;
        std::string data;
        std::vector<std::pair<std::string, std::string>> fields;  // the sender's, in order
        std::string text;  // of the first part, decoded
    };
    const Case cases[] = {
        {"a plain mail",
         "From: good@outside.example\r\nSubject: prices\r\n\r\nprice=20\r\ntotal=3D\r\n",
         {{"From", "good@outside.example"}, {"Subject", "prices"}},
         "price=20\r\ntotal=3D\r\n"},
        {"fields with empty values",
         "From: good@outside.example\r\nSubject:\r\nCc: \r\nX-Empty:\r\n\r\nbody\r\n",
         {{"From", "good@outside.example"}, {"Subject", ""}, {"Cc", ""}, {"X-Empty", ""}},
         "body\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome =
            SendThrough(OutsideClient({{"use_report_spam", "1"}, {"web_hostname", "192.0.2.10"}}), c.data);
        ASSERT_EQ(outcome.mails.size(), 1u) << outcome.replies;
        const std::string& data = outcome.mails[0].data;
        const testsupport::RecipientPart mail = testsupport::ReadAsRecipient(data);

        EXPECT_THAT(mail.Field("Content-Type"), StartsWith("multipart/mixed;")) << data;
        std::vector<std::pair<std::string, std::string>> own;
        for (const auto& field : mail.fields) {
            if (!field.first.starts_with("X-ZARN-") && field.first != "Content-Type" && field.first != "Mime-Version") {
                own.push_back(field);
            }
        }
        EXPECT_EQ(own, c.fields) << data;
        EXPECT_EQ(mail.Field("X-ZARN-status"), "Clean") << data;
        EXPECT_EQ(mail.parts.size(), 2u) << data;
        if (mail.parts.size() != 2) {
            continue;  // the other cases still run
        }
        EXPECT_EQ(mail.parts.front().text, c.text) << data;
        EXPECT_THAT(mail.parts.back().Field("Content-Disposition"), HasSubstr("ReportSpam.html"));
    }
}

TEST(RewrittenMailTest, VerdictHeadersGoWhereTheHeaderSectionEnds)
{
    struct Case {
        const char* name;
        const char* data;
        const char* before;  // what the MTA gets before the verdict headers
        const char* after;   // and right after them
    };
    const Case cases[] = {
        {"no empty line after the header",
         "From: good@outside.example\r\nSubject: NOBLANK\r\n<html>buy now</html>\r\nmore text\r\n",
         "From: good@outside.example\r\nSubject: NOBLANK\r\n", "<html>buy now</html>\r\nmore text"},
        {"no header at all", "<html>buy now</html>\r\nmore text\r\n", "", "<html>buy now</html>\r\nmore text"},
        {"a folded last field", "From: good@outside.example\r\nSubject: a\r\n b\r\n\r\nbody\r\n",
         "From: good@outside.example\r\nSubject: a\r\n b\r\n", "\r\nbody"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = SendThrough(OutsideClient({{"use_report_spam", "0"}}), c.data);
        ASSERT_EQ(outcome.mails.size(), 1u) << outcome.replies;
        const std::string& mail = outcome.mails[0].data;
        ASSERT_THAT(mail, StartsWith(std::string(c.before) + "X-ZARN-scanned: ")) << mail;
        size_t at = std::string(c.before).size();
        while (mail.compare(at, 7, "X-ZARN-") == 0) {
            at = mail.find("\r\n", at);
            ASSERT_NE(at, std::string::npos) << mail;
            at += 2;
        }
        EXPECT_THAT(mail.substr(at), StartsWith(c.after)) << mail;
    }
}

// A multipart mail's epilogue (the text after its close delimiter) goes out
// as it came beside the report part: after the close delimiter of a
// multipart/mixed mail, which takes the part before it, and inside the
// first part of a multipart of another type, which is wrapped. There the
// text keeps its last line end: the one before the next delimiter is the
// delimiter's.
TEST(RewrittenMailTest, AMultipartMailKeepsItsEpilogueBesideTheReportPart)
{
    struct Case {
        const char* name;
        std::string data;  // as sent, the end of data left out
        std::string kept;  // in the stored mail as one piece
        std::string end;   // of the stored mail
        std::string firstPartType;
    };
    const std::string mixed = "Subject: m\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    const std::string parts = "preamble\r\n--b\r\nContent-Type: text/plain\r\n\r\none\r\n";
    const std::string alternative =
        "--a\r\nContent-Type: text/plain\r\n\r\none\r\n--a\r\nContent-Type: text/html\r\n\r\n<p>one</p>\r\n"
        "--a--\r\nthe epilogue\r\n";
    const Case cases[] = {
        {"multipart/mixed with an empty line after its close delimiter", mixed + parts + "--b--\r\n\r\n",
         parts + "--b\r\n", "\r\n--b--\r\n\r\n", "text/plain"},
        {"multipart/alternative, wrapped",
         "Subject: a\r\nContent-Type: multipart/alternative; boundary=\"a\"\r\n\r\n" + alternative,
         "\r\n\r\n" + alternative + "\r\n--_next_part.", "--\r\n", "multipart/alternative; boundary=\"a\""},
    };
    FakeSMTPServer mta;
    Gateway gateway;
    ASSERT_TRUE(gateway.Start(mta.Port(), OutsideClient({{"use_report_spam", "1"}, {"web_hostname", "192.0.2.10"}})))
        << gateway.Failure();
    for (const Case& c : cases) {
        testsupport::UniqueFd connection = testsupport::ConnectTo("127.0.0.1", gateway.ProxyPort());
        ASSERT_TRUE(connection.IsValid());
        ASSERT_TRUE(testsupport::SendText(connection.Get(),
                                          "EHLO client.outside.example\r\nMAIL FROM:<good@outside.example>\r\n"
                                          "RCPT TO:<rcpt@local.test>\r\nDATA\r\n" +
                                              c.data + ".\r\nQUIT\r\n"));
        testsupport::ReceiveUntilClosed(connection.Get(), kStreamTimeoutMs);
    }
    const std::vector<testsupport::ReceivedMail> mails = mta.ReceivedMails();
    EXPECT_TRUE(OnlyCrLfLineEnds(mta.Transcript())) << mta.Transcript();
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    ASSERT_EQ(mails.size(), std::size(cases));
    for (size_t i = 0; i < mails.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // The data as stored, with its last line end.
        const std::string stored = mails[i].stored + "\r\n";
        EXPECT_THAT(stored, HasSubstr(c.kept)) << testing::PrintToString(stored);
        EXPECT_THAT(stored, testing::EndsWith(c.end)) << testing::PrintToString(stored);
        const testsupport::RecipientPart mail = testsupport::ReadAsRecipient(stored);
        ASSERT_EQ(mail.parts.size(), 2u) << testing::PrintToString(stored);
        EXPECT_EQ(mail.parts.front().Field("Content-Type"), c.firstPartType);
        EXPECT_THAT(mail.parts.back().Field("Content-Disposition"), HasSubstr("ReportSpam.html"));
    }
}

// The lines of a text ended by CR LF.
std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 2;
    }
    return lines;
}

bool StartsWithNoCase(const std::string& line, const std::string& prefix)
{
    return line.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), line.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// The header lines of the stored mail that the sender wrote: without the
// gateway's verdict fields and, in a mail the report part wrapped, without
// the multipart's Content-Type (with its fold) and the Mime-Version the
// composer adds.
std::vector<std::string> SendersHeaderLines(const std::string& stored, bool wrapped)
{
    std::vector<std::string> lines;
    bool dropping = false;
    for (const std::string& line : LinesOf(stored.substr(0, stored.find("\r\n\r\n")))) {
        const bool fold = !line.empty() && (line[0] == ' ' || line[0] == '\t');
        if (!fold) {
            dropping = line.starts_with("X-ZARN-") ||
                       (wrapped && (StartsWithNoCase(line, "content-type:") || line == "Mime-Version: 1.0"));
        }
        if (!dropping) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The sender's header lines the wrapped mail keeps at its top: all but the
// MIME fields, which stay with the text in its part.
std::vector<std::string> NonMimeHeaderLines(const std::string& mail)
{
    std::vector<std::string> lines;
    bool mime = false;
    for (const std::string& line : LinesOf(mail.substr(0, mail.find("\r\n\r\n")))) {
        if (line.empty() || (line[0] != ' ' && line[0] != '\t')) {
            mime = StartsWithNoCase(line, "content-");
        }
        if (!mime) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The MTA stores the mail as the client sent it, to the byte, apart from
// the gateway's own fields: a mail without an empty line gets none, a CR
// inside a line is a blank in what is judged, recorded and stored alike,
// and with the report part the sender's text keeps its last line end, its
// fields (Mime-Version in any form) go out as they came, and an unlabelled
// text is labelled as what its bytes are. Mails with the report part are
// read back by a reader of the recipient's kind.
TEST(RewrittenMailTest, TheMTAStoresTheMailAsSent)
{
    struct Case {
        const char* name;
        std::string data;     // as sent, the end of data left out
        std::string meant;    // the mail as the sender meant it
        std::string subject;  // as recorded
        // With the report part: the first part's label and its decoded text.
        const char* partType = nullptr;
        std::string text{};
    };
    const std::vector<Case> plain = {
        {"no empty line", "Subject: a\r\nno colon line\r\nmore text\r\n",
         "Subject: a\r\nno colon line\r\nmore text\r\n", "a"},
        {"a header without its empty line", "From: good@outside.example\r\nSubject: h\r\n",
         "From: good@outside.example\r\nSubject: h\r\n", "h"},
        {"an empty line", "Subject: e\r\n\r\nbody\r\n", "Subject: e\r\n\r\nbody\r\n", "e"},
        {"a bare CR inside lines", "Subject: a\rb\r\n\r\nx\ry\r\n", "Subject: a b\r\n\r\nx y\r\n", "a b"},
        {"a bare CR after a leading dot", "Subject: d\r\n\r\n.\rz\r\n..\r\r\n", "Subject: d\r\n\r\n z\r\n. \r\n", "d"},
        {"no header, a body line QUIT", "\r\nQUIT\r\nmore\r\n", "\r\nQUIT\r\nmore\r\n", "none"},
    };
    const std::vector<Case> reported = {
        {"a single-part text", "From: good@outside.example\r\nSubject: r\r\n\r\nline one\r\nline two\r\n",
         "From: good@outside.example\r\nSubject: r\r\n\r\nline one\r\nline two\r\n", "r",
         "text/plain; charset=us-ascii", "line one\r\nline two\r\n"},
        {"MIME-Version with a comment", "MIME-Version: 1.0 (produced by MetaSend Vx.x)\r\nSubject: m\r\n\r\ntext\r\n",
         "MIME-Version: 1.0 (produced by MetaSend Vx.x)\r\nSubject: m\r\n\r\n", "m", "text/plain; charset=us-ascii",
         "text\r\n"},
        {"MIME-Version without a blank, a labelled text",
         "MIME-Version:1.0\r\nContent-Type: text/plain; charset=utf-8\r\nSubject: l\r\n\r\ncaf\xc3\xa9\r\n",
         "MIME-Version:1.0\r\nContent-Type: text/plain; charset=utf-8\r\nSubject: l\r\n\r\n", "l",
         "text/plain; charset=utf-8", "caf\xc3\xa9\r\n"},
        {"a multipart mail with MIME-Version without a blank",
         "MIME-Version:1.0\r\nSubject: p\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\none\r\n--b--\r\n",
         "MIME-Version:1.0\r\nSubject: p\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n", "p", "text/plain",
         "one"},
        {"an unlabelled UTF-8 text", "Subject: u\r\n\r\ncaf\xc3\xa9\r\n", "Subject: u\r\n\r\n", "u",
         "text/plain; charset=utf-8", "caf\xc3\xa9\r\n"},
        {"an unlabelled Latin-1 text", "Subject: x\r\n\r\ncaf\xe9\r\n", "Subject: x\r\n\r\n", "x",
         "text/plain; charset=unknown-8bit", "caf\xe9\r\n"},
        {"a bare CR inside lines", "Subject: a\rb\r\n\r\nx\ry\r\n", "Subject: a b\r\n\r\n", "a b",
         "text/plain; charset=us-ascii", "x y\r\n"},
        {"a plain label without a charset, UTF-8 text", "Content-Type: text/plain\r\nSubject: c\r\n\r\ncaf\xc3\xa9\r\n",
         "Content-Type: text/plain\r\nSubject: c\r\n\r\n", "c", "text/plain; charset=utf-8", "caf\xc3\xa9\r\n"},
        {"an HTML label without a charset, Latin-1 text",
         "Subject: h\r\nContent-Type: text/html; format=x\r\n\r\n<p>caf\xe9</p>\r\n",
         "Subject: h\r\nContent-Type: text/html; format=x\r\n\r\n", "h", "text/html; format=x; charset=unknown-8bit",
         "<p>caf\xe9</p>\r\n"},
        {"no header, a body line QUIT", "\r\nQUIT\r\nmore\r\n", "", "none", "text/plain; charset=us-ascii",
         "QUIT\r\nmore\r\n"},
    };
    for (const bool report : {false, true}) {
        FakeSMTPServer mta;
        Gateway gateway;
        GatewaySetup setup = OutsideClient({{"use_report_spam", report ? "1" : "0"}, {"web_hostname", "192.0.2.10"}});
        // A mail of a header alone is a mail too.
        setup.settings += "discard_empty_emails=0\n";
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
        const std::vector<Case>& cases = report ? reported : plain;
        for (const Case& c : cases) {
            testsupport::UniqueFd connection = testsupport::ConnectTo("127.0.0.1", gateway.ProxyPort());
            ASSERT_TRUE(connection.IsValid());
            ASSERT_TRUE(testsupport::SendText(connection.Get(),
                                              "EHLO client.outside.example\r\n"
                                              "MAIL FROM:<good@outside.example>\r\n"
                                              "RCPT TO:<rcpt@local.test>\r\nDATA\r\n" +
                                                  c.data + ".\r\nQUIT\r\n"));
            // The client hears that its mail was taken.
            EXPECT_THAT(testsupport::ReceiveUntilClosed(connection.Get(), kStreamTimeoutMs),
                        HasSubstr("\r\n250 2.0.0 Ok: queued\r\n221 "))
                << c.name;
        }
        const std::vector<testsupport::ReceivedMail> mails = mta.ReceivedMails();
        const std::vector<std::string> tracked =
            gateway.Query("select email_subject from track where status_id = 0 order by track_id;");
        EXPECT_TRUE(OnlyCrLfLineEnds(mta.Transcript())) << mta.Transcript();
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
        ASSERT_EQ(mails.size(), cases.size());
        ASSERT_EQ(tracked.size(), cases.size());
        for (size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(std::string(c.name) + (report ? ", with the report part" : ""));
            // The data as stored, its lines joined, and their last line end.
            const std::string stored = mails[i].stored + "\r\n";
            EXPECT_EQ(tracked[i].substr(tracked[i].find_first_not_of(' ')), c.subject);
            if (!report) {
                std::string withoutVerdict;
                for (const std::string& line : LinesOf(stored)) {
                    withoutVerdict += line.starts_with("X-ZARN-") ? "" : line + "\r\n";
                }
                EXPECT_EQ(withoutVerdict, c.meant) << testing::PrintToString(stored);
                continue;
            }
            EXPECT_EQ(SendersHeaderLines(stored, true), NonMimeHeaderLines(c.meant)) << testing::PrintToString(stored);
            const testsupport::RecipientPart mail = testsupport::ReadAsRecipient(stored);
            EXPECT_THAT(mail.Field("Content-Type"), StartsWith("multipart/mixed;"));
            ASSERT_EQ(mail.parts.size(), 2u) << testing::PrintToString(stored);
            EXPECT_EQ(mail.parts.front().Field("Content-Type"), c.partType);
            EXPECT_EQ(mail.parts.front().text, c.text) << testing::PrintToString(stored);
            EXPECT_THAT(mail.parts.back().Field("Content-Disposition"), HasSubstr("ReportSpam.html"));
        }
    }
}

}  // namespace
}  // namespace rewritten_mail_test
