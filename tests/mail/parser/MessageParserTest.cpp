/*
 * Feeds lines to a message parser and compares the sequence of callbacks with an expected log. The
 * parser reads the header first; at its end the test parser either creates an entity, which then
 * receives the body, or leaves the body to the parser's own callbacks. A multipart entity in turn
 * creates an entity for each part, down through nested parts. Parser and entities write to one
 * shared log held by reference, so the log has to be declared before the parser and outlive it.
 */
#include "mail/parser/MessageParser.h"
#include "mail/parser/MultipartMIMEEntity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace MailParser;
using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

using Log = std::vector<std::string>;

// Records the lines it receives under its name.
class LineEntity : public MIMEEntity {
public:
    // The name goes in front of each logged line, which shows which part a line was delivered to.
    LineEntity(const MIMEEntityHeader& header, Log& log, std::string name)
        : MIMEEntity(header), m_log(log), m_name(std::move(name))
    {
    }
    void ProcessLine(std::string_view line) override { m_log.push_back(m_name + ": " + std::string(line)); }
    void End() override { m_log.push_back(m_name + " end"); }

private:
    Log& m_log;
    std::string m_name;
};

// Names its parts top.1, top.1.2, ...; records each part it creates with the
// part's type, and the end of its parts. Parts of type "x/drop" get no entity.
class PartsEntity : public MultipartMIMEEntity {
public:
    PartsEntity(const MIMEEntityHeader& header, Log& log, std::string name)
        : MultipartMIMEEntity(header), m_log(log), m_name(std::move(name))
    {
    }
    // Logged so that the tests can check when an entity is released. A nested one has to go before
    // the next part of its parent is created.
    ~PartsEntity() override { m_log.push_back(m_name + " freed"); }

protected:
    // Called once a part's header is complete, so a part cut off inside its header is never
    // created and takes no number.
    std::unique_ptr<MIMEEntity> CreatePartEntity(const MIMEEntityHeader& partHeader) override
    {
        // The number is taken before the type is checked, so a dropped part still uses one: after
        // "x/drop" as top.1 the next part is top.2.
        const std::string name = m_name + "." + std::to_string(++m_parts);
        m_log.push_back("create " + name + " " + partHeader.contentType.ValueToString());
        if (partHeader.contentType.ValueToString() == "x/drop") {
            // With no entity to receive them, the part's lines are lost, while the parts after it
            // are read as usual.
            return nullptr;
        }
        if (partHeader.contentType.IsMultipart()) {
            // Passing the name on gives nested parts their dotted names, such as top.1.2 for the
            // second part inside top.1.
            return std::make_unique<PartsEntity>(partHeader, m_log, name);
        }
        return std::make_unique<LineEntity>(partHeader, m_log, name);
    }
    // Comes at a close delimiter, or from End if parts are still open. End after a close delimiter
    // does not log it again, but a part that starts after the close leads to a second entry.
    void OnPartsEnd() override { m_log.push_back(m_name + " parts end"); }

private:
    Log& m_log;
    std::string m_name;
    int m_parts = 0;
};

class RecordingParser : public MessageParser {
public:
    explicit RecordingParser(Log& log) : m_log(log) {}

    // Leaves the call of End to the test, so that the state before it can be checked. The lines
    // are passed without line ends.
    void Feed(const std::vector<std::string>& lines)
    {
        for (const std::string& line : lines) {
            ParseLine(line);
        }
    }

protected:
    // Decides where the body goes. While m_entity is empty, body lines arrive in OnBodyLine, which
    // is the case for a message without MIME fields.
    void OnHeaderEnd() override
    {
        m_log.push_back("header end");
        if (!IsMimeMessage(m_header)) {
            return;
        }
        // Built from the finished header, with content fields parsed and defaults filled in, so a
        // lone MIME-Version line gives text/plain and thus a LineEntity.
        const MIMEEntityHeader header(m_header);
        if (header.contentType.IsMultipart()) {
            m_entity = std::make_unique<PartsEntity>(header, m_log, "top");
        } else {
            m_entity = std::make_unique<LineEntity>(header, m_log, "top");
        }
    }
    void OnBodyLine(std::string_view line) override { m_log.push_back("body: " + std::string(line)); }
    void OnBodyEnd() override { m_log.push_back("body end"); }

private:
    Log& m_log;
};

// Shows each field as "name=value" with folds left in, so one matcher can check all fields in
// order.
std::vector<std::string> FieldTexts(const Header& header)
{
    std::vector<std::string> texts;
    for (const HeaderField& field : header.GetFields()) {
        texts.push_back(field.name + "=" + field.value);
    }
    return texts;
}

// A CR inside a line splits it and CRs at its ends are trimmed: "Subject: a\rSubject: b" makes two
// fields and "\r\rX: 1\r\r" makes one. Once the header has ended, "F: folded" and " more" are
// ordinary body lines, and "a\r\rb" gives "a", an empty line and "b".
TEST(MessageParserTest, CarriageReturnsSplitAndTrimLines)
{
    Log log;
    RecordingParser parser(log);
    parser.Feed({"Subject: a\rSubject: b", "\r\rX: 1\r\r", "\r\r\r", "F: folded\r", " more", "a\r\rb", "c\r"});
    parser.End();
    // The line of CRs alone is empty, but it came inside the header: it ends it.
    EXPECT_THAT(FieldTexts(parser.GetHeader()), ElementsAre("Subject=a", "Subject=b", "X=1"));
    EXPECT_THAT(log, ElementsAre("header end", "body: F: folded", "body:  more", "body: a", "body: ", "body: b",
                                 "body: c", "body end"));
    ASSERT_NE(parser.GetHeader().Find("SUBJECT"), nullptr);
    EXPECT_EQ(parser.GetHeader().Find("SUBJECT")->value, "a");
}

// The same "a\r\rb" inside the header acts as three lines: "a" has no colon and is dropped, the
// empty one ends the header, and "b" is the first body line.
TEST(MessageParserTest, InnerEmptyLineEndsTheHeader)
{
    Log log;
    RecordingParser parser(log);
    parser.Feed({"Subject: s", "\tfolded", "a\r\rb"});
    parser.End();
    EXPECT_THAT(FieldTexts(parser.GetHeader()), ElementsAre("Subject=s\r\n\tfolded"));
    EXPECT_THAT(log, ElementsAre("header end", "body: b", "body end"));
}

// End has to finish an open header before it finishes the body, otherwise a message without a body
// would never reach OnHeaderEnd.
TEST(MessageParserTest, EndWithoutEmptyLineStillEndsTheHeader)
{
    Log log;
    RecordingParser parser(log);
    parser.Feed({"Subject: only a header"});
    EXPECT_FALSE(parser.IsHeaderDone());
    parser.End();
    EXPECT_TRUE(parser.IsHeaderDone());
    EXPECT_THAT(log, ElementsAre("header end", "body end"));
}

// Empty lines in the body are passed on like others. With an entity in place, End goes to it and
// "body end" is not logged.
TEST(MessageParserTest, SinglePartMimeBodyGoesToTheEntity)
{
    Log log;
    RecordingParser parser(log);
    parser.Feed({"MIME-Version: 1.0", "", "line one", "", "line three"});
    parser.End();
    EXPECT_THAT(log, ElementsAre("header end", "top: line one", "top: ", "top: line three", "top end"));
}

struct MultipartCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> log;
};

// Runs each case with a log and a parser of its own, and names the case when the logs differ.
void RunMultipartCases(const std::vector<MultipartCase>& cases)
{
    for (const MultipartCase& c : cases) {
        Log log;
        {
            // The inner block destroys the parser, and with it the top entity, before the
            // comparison. The final "top freed" would be missing from the log otherwise.
            RecordingParser parser(log);
            parser.Feed(c.lines);
            parser.End();
        }
        EXPECT_THAT(log, ElementsAreArray(c.log)) << c.name;
    }
}

// A delimiter may be followed by blanks and nothing else, so "--b  " counts while "--bx" and "
// --b" are text. Lines before the first delimiter or after a close are ignored until the next
// delimiter. With no boundary parameter "--" opens a part and "----" closes, so "--b" means
// nothing there. Of two delimiters in a row the first leaves an unfinished header, and the second
// part becomes top.1.
TEST(MessageParserTest, MultipartBoundaries)
{
    RunMultipartCases({
        {"two parts, preamble and epilogue ignored",
         {"Content-Type: multipart/mixed; boundary=b", "", "preamble", "--b", "Content-Type: text/html", "",
          "<p>", "--b  ", "", "plain", "--b\t", "Content-Type: image/png", "", "PNG", "--b--", "epilogue"},
         {"header end", "create top.1 text/html", "top.1: <p>", "top.1 end", "create top.2 text/plain",
          "top.2: plain", "top.2 end", "create top.3 image/png", "top.3: PNG", "top.3 end", "top parts end",
          "top freed"}},
        {"a delimiter with more text is an ordinary line",
         {"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "--bx", " --b", "--b--x", "--b --", "--b--"},
         {"header end", "create top.1 text/plain", "top.1: --bx", "top.1:  --b", "top.1: --b--x", "top.1: --b --",
          "top.1 end", "top parts end", "top freed"}},
        {"close delimiter twice and a part after it",
         {"Content-Type: multipart/mixed; boundary=b", "", "--b--", "ignored", "--b", "", "late", "--b--  "},
         {"header end", "top parts end", "create top.1 text/plain", "top.1: late", "top.1 end", "top parts end",
          "top freed"}},
        {"a parameter name in any case",
         {"Content-Type: multipart/mixed; Boundary=b", "", "--b", "", "text", "--b--"},
         {"header end", "create top.1 text/plain", "top.1: text", "top.1 end", "top parts end", "top freed"}},
        {"no boundary parameter: the empty boundary",
         {"Content-Type: multipart/mixed; bound=b", "", "--b", "", "text", "--b--", "--", "", "empty boundary",
          "----"},
         {"header end", "create top.1 text/plain", "top.1: empty boundary", "top.1 end", "top parts end",
          "top freed"}},
        {"End while a part header is open drops the part",
         {"Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Type: text/plain"},
         {"header end", "top parts end", "top freed"}},
        {"End inside a part body ends the part",
         {"Content-Type: multipart/mixed; boundary=b", "", "--b", "", "cut off"},
         {"header end", "create top.1 text/plain", "top.1: cut off", "top.1 end", "top parts end", "top freed"}},
        {"a part without an entity loses its lines",
         {"Content-Type: multipart/mixed; boundary=b", "", "--b", "Content-Type: x/drop", "", "gone", "--b", "",
          "kept", "--b--"},
         {"header end", "create top.1 x/drop", "create top.2 text/plain", "top.2: kept", "top.2 end",
          "top parts end", "top freed"}},
        {"two delimiters in a row",
         {"Content-Type: multipart/mixed; boundary=b", "", "--b", "X-Junk: 1", "--b", "", "x", "--b--"},
         {"header end", "create top.1 text/plain", "top.1: x", "top.1 end", "top parts end", "top freed"}},
    });
}

// A delimiter of the outer multipart ends the inner one even if that was never closed: its open
// part ends, then its parts, and it is freed. In a digest a part without a Content-Type becomes
// message/rfc822, while a stated type is kept.
TEST(MessageParserTest, NestedMultipartsAndDigestDefaults)
{
    RunMultipartCases({
        {"nested alternative inside mixed",
         {"Content-Type: multipart/mixed; boundary=\"outer\"", "", "--outer",
          "Content-Type: multipart/alternative;", "\tboundary=inner (folded)", "", "--inner", "", "plain",
          "--inner", "Content-Type: text/html; charset=utf-8", "", "<b>html</b>", "--inner--", "--outer",
          "Content-Type: application/pdf", "Content-Transfer-Encoding: base64", "", "JVBERi0=", "--outer--"},
         {"header end", "create top.1 multipart/alternative", "create top.1.1 text/plain", "top.1.1: plain",
          "top.1.1 end", "create top.1.2 text/html", "top.1.2: <b>html</b>", "top.1.2 end", "top.1 parts end",
          "top.1 freed", "create top.2 application/pdf", "top.2: JVBERi0=", "top.2 end", "top parts end",
          "top freed"}},
        {"an inner multipart left open is ended with its part",
         {"Content-Type: multipart/mixed; boundary=a", "", "--a", "Content-Type: multipart/mixed; boundary=b", "",
          "--b", "", "inner", "--a--"},
         {"header end", "create top.1 multipart/mixed", "create top.1.1 text/plain", "top.1.1: inner",
          "top.1.1 end", "top.1 parts end", "top.1 freed", "top parts end", "top freed"}},
        {"digest parts default to message/rfc822",
         {"Content-Type: multipart/Digest; boundary=d", "", "--d", "", "Subject: inner", "--d",
          "Content-Type: text/plain", "", "x", "--d--"},
         {"header end", "create top.1 message/rfc822", "top.1: Subject: inner", "top.1 end",
          "create top.2 text/plain", "top.2: x", "top.2 end", "top parts end", "top freed"}},
    });
}

// Each level opens a part with "--bN" and declares boundary b(N+1) for the next. Two levels open
// with "--b0" and "--b1", and "--b2" then starts the text part. No close delimiter is written, so
// End has to unwind all levels.
std::vector<std::string> NestedMultiparts(size_t levels)
{
    std::vector<std::string> lines = {"Content-Type: multipart/mixed; boundary=b0", ""};
    for (size_t level = 0; level < levels; ++level) {
        lines.push_back("--b" + std::to_string(level));
        lines.push_back("Content-Type: multipart/mixed; boundary=b" + std::to_string(level + 1));
        lines.push_back("");
    }
    lines.push_back("--b" + std::to_string(levels));
    lines.push_back("");
    lines.push_back("deep text");
    return lines;
}

TEST(MessageParserTest, NestingAsDeepAsAMailsLinesAllowIsParsed)
{
    // 800 parsed lines hold at most about 266 levels of three lines each.
    const size_t levels = 300;
    Log log;
    {
        RecordingParser parser(log);
        parser.Feed(NestedMultiparts(levels));
        parser.End();
    }
    size_t created = 0;
    bool deepTextSeen = false;
    for (const std::string& event : log) {
        // Searching backwards from position 0 can match just at the start, so this counts entries
        // that begin with "create ".
        created += event.rfind("create ", 0) == 0 ? 1 : 0;
        deepTextSeen = deepTextSeen || event.find(": deep text") != std::string::npos;
    }
    // 300 nested multiparts and the text part make 301. The outermost one is made in OnHeaderEnd,
    // which logs no "create".
    EXPECT_EQ(created, levels + 1);
    EXPECT_TRUE(deepTextSeen);
}

// Past the limit CreatePartEntity is no longer called, so the "create" entries stop at exactly
// kMaxNestingDepth and the text below never arrives. The test above needs a limit of at least 301,
// so lowering the constant below that breaks it.
TEST(MessageParserTest, NestingBeyondTheLimitIsDropped)
{
    // Without a limit this would create kMaxNestingDepth + 6 parts, the text part included.
    const size_t levels = MultipartMIMEEntity::kMaxNestingDepth + 5;
    std::vector<std::string> lines = {"Content-Type: multipart/mixed; boundary=b0", ""};
    for (size_t level = 0; level < levels; ++level) {
        lines.push_back("--b" + std::to_string(level));
        lines.push_back("Content-Type: multipart/mixed; boundary=b" + std::to_string(level + 1));
        lines.push_back("");
    }
    lines.push_back("--b" + std::to_string(levels));
    lines.push_back("");
    lines.push_back("deep text");

    Log log;
    {
        RecordingParser parser(log);
        parser.Feed(lines);
        parser.End();
    }
    size_t created = 0;
    for (const std::string& event : log) {
        created += event.rfind("create ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(event.find("deep text"), std::string::npos);
    }
    EXPECT_EQ(created, MultipartMIMEEntity::kMaxNestingDepth);
}

}  // namespace
