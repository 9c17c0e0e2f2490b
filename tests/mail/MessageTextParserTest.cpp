#include "mail/MessageTextParser.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Calls = std::vector<std::u16string>;

std::u16string Widen(std::string_view ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// Records every call as one line: "subject:", "plain[charset]:" or
// "html[charset]:" followed by the text, and "end".
class Recorder : public IMessageTextProcessor {
public:
    explicit Recorder(std::string defaultCharset = {}) : m_defaultCharset(std::move(defaultCharset)) {}

    void OnPlainPart(std::string_view decodedBytes, std::string_view charset, std::u16string_view text) override
    {
        calls.push_back(u"plain[" + Widen(charset) + u"]:" + std::u16string(text));
        bytes.emplace_back(decodedBytes);
    }
    void OnHtmlPart(std::string_view decodedBytes, std::string_view charset, std::u16string_view text) override
    {
        calls.push_back(u"html[" + Widen(charset) + u"]:" + std::u16string(text));
        bytes.emplace_back(decodedBytes);
    }
    std::string GetDefaultCharset() override { return m_defaultCharset; }
    void OnSubject(std::string_view rawValue, std::u16string_view decodedSubject) override
    {
        calls.push_back(u"subject:" + std::u16string(decodedSubject));
        rawSubject = rawValue;
    }
    void OnEnd() override { calls.push_back(u"end"); }

    Calls calls;
    std::vector<std::string> bytes;
    std::string rawSubject;

private:
    std::string m_defaultCharset;
};

Recorder Extract(const Lines& lines, std::string defaultCharset = {})
{
    Recorder recorder(std::move(defaultCharset));
    MessageTextParser parser(recorder);
    for (const std::string& line : lines) {
        parser.ParseLine(line);
    }
    parser.End();
    return recorder;
}

struct ParserCase {
    const char* name;
    Lines lines;
    Calls calls;
};

const Lines kMimeHeader = {"MIME-Version: 1.0"};

Lines Mail(const Lines& header, const Lines& body)
{
    Lines lines = header;
    lines.emplace_back();
    lines.insert(lines.end(), body.begin(), body.end());
    return lines;
}

Lines Multipart(const char* subtype, const std::vector<Lines>& parts, const char* boundary = "b1")
{
    Lines lines = {std::string("Content-Type: multipart/") + subtype + "; boundary=\"" + boundary + "\"", ""};
    lines.emplace_back("preamble");
    for (const Lines& part : parts) {
        lines.push_back(std::string("--") + boundary);
        lines.insert(lines.end(), part.begin(), part.end());
    }
    lines.push_back(std::string("--") + boundary + "--");
    return lines;
}

// A MIME mail whose top entity is the given part.
Lines MimeMail(const Lines& part)
{
    Lines lines = kMimeHeader;
    lines.insert(lines.end(), part.begin(), part.end());
    return lines;
}

Lines Part(const Lines& header, const Lines& body)
{
    return Mail(header, body);
}

const Lines kPlainPart = Part({"Content-Type: text/plain; charset=us-ascii"}, {"plain text"});
const Lines kHtmlPart = Part({"Content-Type: text/html; charset=us-ascii"}, {"<b>html</b>"});

}  // namespace

TEST(MessageTextParserTest, WhichPartsReachTheReceiver)
{
    const ParserCase cases[] = {
        {"mail without MIME or Subject",
         Mail({"From: a@example.com"}, {"Hello", "caf\xE9"}),
         {u"plain[]:Hello\r\ncaf\u00E9\r\n", u"end"}},
        {"header lines only, no empty line", {"Subject: hi", "X-Other: 1"}, {u"subject:hi", u"plain[]:", u"end"}},
        {"base64 HTML in UTF-8 with a byte-order mark",
         Mail({"Subject: =?utf-8?B?w6k=?= =?utf-8?Q?_x?=", "MIME-Version: 1.0",
               "Content-Type: TEXT/HTML; charset=utf-8", "Content-Transfer-Encoding: base64"},
              {"77u/PHA+Y2Fmw6k8L3A+"}),
         {u"subject:\u00E9 x", u"html[utf-8]:<p>caf\u00E9</p>", u"end"}},
        {"quoted-printable drops the last line end",
         Mail({"Content-Type: text/plain; charset=iso-8859-1", "Content-Transfer-Encoding: quoted-printable"},
              {"caf=E9 soft=", "break"}),
         {u"plain[iso-8859-1]:caf\u00E9 softbreak", u"end"}},
        {"8bit part keeps its last line end", Mail(kMimeHeader, {"one", "two"}), {u"plain[]:one\r\ntwo\r\n", u"end"}},
        {"plain attachment",
         Mail({"Content-Type: text/plain", "Content-Disposition: attachment; filename=a.txt"}, {"x"}),
         {u"end"}},
        {"unknown transfer encoding", Mail({"Content-Type: text/plain", "Content-Transfer-Encoding: x-custom"}, {"x"}),
         {u"end"}},
        {"not text", Mail({"Content-Type: application/pdf"}, {"%PDF"}), {u"end"}},
        {"text of another subtype", Mail({"Content-Type: text/enriched"}, {"x"}), {u"end"}},
        {"alternative with plain and HTML", MimeMail(Multipart("alternative", {kPlainPart, kHtmlPart})),
         {u"html[us-ascii]:<b>html</b>\r\n", u"end"}},
        {"alternative with HTML before plain", MimeMail(Multipart("Alternative", {kHtmlPart, kPlainPart})),
         {u"html[us-ascii]:<b>html</b>\r\n", u"end"}},
        {"alternative with two plain parts",
         MimeMail(Multipart("alternative", {kPlainPart, Part({"Content-Type: text/plain"}, {"second"})})),
         {u"plain[us-ascii]:plain text\r\n", u"plain[]:second\r\n", u"end"}},
        {"alternative holding related HTML",
         MimeMail(Multipart("alternative",
                        {kPlainPart, Multipart("related", {kHtmlPart, Part({"Content-Type: image/png"}, {"iVBO"})},
                                               "b2")})),
         {u"html[us-ascii]:<b>html</b>\r\n", u"end"}},
        {"mixed with plain, image and HTML attachment",
         MimeMail(Multipart("mixed", {kPlainPart, Part({"Content-Type: image/png"}, {"iVBO"}),
                                  Part({"Content-Type: text/html", "Content-Disposition: attachment"}, {"<i>x</i>"})})),
         {u"plain[us-ascii]:plain text\r\n", u"end"}},
        {"mixed passes every text part at any depth",
         MimeMail(Multipart("mixed", {kHtmlPart, Multipart("mixed", {kPlainPart}, "b2"), kPlainPart})),
         {u"html[us-ascii]:<b>html</b>\r\n", u"plain[us-ascii]:plain text\r\n", u"plain[us-ascii]:plain text\r\n",
          u"end"}},
        {"alternative's plain parts come when it ends",
         MimeMail(Multipart("mixed", {Multipart("alternative", {kPlainPart}, "b2"), kHtmlPart})),
         {u"plain[us-ascii]:plain text\r\n", u"html[us-ascii]:<b>html</b>\r\n", u"end"}},
    };
    for (const ParserCase& c : cases) {
        EXPECT_EQ(Extract(c.lines).calls, c.calls) << c.name;
    }
}

TEST(MessageTextParserTest, ClosingAnAlternativeTwicePassesItsPlainPartsTwice)
{
    Lines body = Multipart("alternative", {kPlainPart});
    body.push_back("--b1--");
    EXPECT_EQ(Extract(MimeMail(body)).calls,
              (Calls{u"plain[us-ascii]:plain text\r\n", u"plain[us-ascii]:plain text\r\n", u"end"}));
}

TEST(MessageTextParserTest, SubjectTakesTheMessageCharsetWithoutComments)
{
    const Recorder recorder = Extract(Mail({"Subject: Re: caf\xC3\xA9", " =?iso-8859-1?q?caf=E9?=",
                                            "Content-Type: text/plain; (legacy) charset=utf-8 (really)"},
                                           {"x"}));
    EXPECT_EQ(recorder.calls, (Calls{u"subject:Re: caf\u00E9 caf\u00E9", u"plain[utf-8]:x\r\n", u"end"}));
    EXPECT_EQ(recorder.rawSubject, "Re: caf\xC3\xA9\r\n =?iso-8859-1?q?caf=E9?=");
}

TEST(MessageTextParserTest, DefaultCharsetOfTheReceiver)
{
    // A mail without MIME is read in the default charset, but reports none.
    EXPECT_EQ(Extract(Mail({"Subject: x"}, {"caf\xC3\xA9"}), "utf-8").calls,
              (Calls{u"subject:x", u"plain[]:caf\u00E9\r\n", u"end"}));
    // A part that names no charset reports the default it was read in.
    EXPECT_EQ(Extract(Mail({"Content-Type: text/plain"}, {"caf\xC3\xA9"}), "utf-8").calls,
              (Calls{u"plain[utf-8]:caf\u00E9\r\n", u"end"}));
}

TEST(MessageTextParserTest, PartsCarryTheirDecodedBytes)
{
    const Recorder recorder =
        Extract(Mail({"Content-Type: text/html; charset=utf-8", "Content-Transfer-Encoding: base64"},
                     {"77u/PHA+Y2Fmw6k8L3A+"}));
    ASSERT_EQ(recorder.bytes.size(), 1u);
    EXPECT_EQ(recorder.bytes[0], "\xEF\xBB\xBF<p>caf\xC3\xA9</p>");
}
