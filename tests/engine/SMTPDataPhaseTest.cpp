// One mail's data phase without a socket: its lines as the session would
// read them, the checks each passes, and the verdict fields a mail to
// deliver gets in its header.

#include "engine/SMTPDataPhase.h"

#include "engine/SMTPChannelException.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// A context whose pipeline gives the verdict the test chose.
class ScriptedContext : public fwk::IContext {
public:
    ScriptedContext() { NewSession(); }
    Verdict ProcessEmail() override { return verdict; }
    Verdict verdict;
};

class SMTPDataPhaseTest : public testing::Test {
protected:
    void TearDown() override { SetMilterHeader("", ""); }

    // Reads the lines as the mail, the end of data after the last.
    void Read(const std::vector<std::string>& lines)
    {
        size_t next = 0;
        SMTPDataPhase phase(m_context, m_mail, m_settings);
        phase.Read([&](std::string& line) {
            if (next == lines.size()) {
                return false;
            }
            line = lines[next++];
            return true;
        });
        m_linesRead = next;
    }

    Verdict Judge()
    {
        SMTPDataPhase phase(m_context, m_mail, m_settings);
        return phase.Judge();
    }

    ScriptedContext m_context;
    SMTPTransaction m_mail;
    SMTPDataPhase::Settings m_settings;
    size_t m_linesRead = 0;
};

TEST_F(SMTPDataPhaseTest, TheHeaderGoesToTheMTAsLinesAndTheBodyToTheMail)
{
    Read({"Subject: hello", "From: <a@b.test>", "", "body one", "", "body two"});
    EXPECT_THAT(m_mail.headerLines, ElementsAre("Subject: hello", "From: <a@b.test>"));
    EXPECT_EQ(m_context.GetEmail()->GetBodyText(), "body one\r\n\r\nbody two\r\n");
    EXPECT_EQ(m_context.GetEmail()->GetRawSubject(), " hello");
    EXPECT_EQ(m_linesRead, 6U);
}

// The raw subject is the first Subject field's value as a reader unfolds
// it: its continuation lines belong to it, a later Subject field never
// stands in, and a line that is no field ends the header.
TEST_F(SMTPDataPhaseTest, TheRawSubjectIsTheFirstSubjectFieldUnfolded)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string subject;
    };
    const Case cases[] = {
        {"one line", {"Subject: hello", "", "body"}, " hello"},
        {"folded", {"Subject: one", "\ttwo", "  three", "From: a@b.test", ""}, " one\ttwo  three"},
        {"the text starts on the continuation line",
         {"Subject:", " =?utf-8?q?Herr_M=C3=BCller?=", "Subject: second", ""},
         " =?utf-8?q?Herr_M=C3=BCller?="},
        {"a first field with no text still counts", {"Subject:", "Subject: second", ""}, ""},
        {"any letter case, the older blank before the colon", {"SUBJECT : old form", " more", "subject: x"},
         " old form more"},
        {"the header ends in the data", {"From: a@b.test", "Subject: last", " line"}, " last line"},
        {"a Subject below a line that is no field is text", {"From: a@b.test", "no field", "Subject: late", ""}, ""},
        {"a Subject in the body is text", {"From: a@b.test", "", "Subject: body"}, ""},
    };
    for (const Case& c : cases) {
        m_mail = SMTPTransaction();
        m_context.NewEmail();
        Read(c.lines);
        EXPECT_EQ(m_context.GetEmail()->GetRawSubject(), c.subject) << c.name;
    }
}

TEST_F(SMTPDataPhaseTest, AMailWithoutBodyEndsInItsHeader)
{
    Read({"Subject: no body"});
    EXPECT_THAT(m_mail.headerLines, ElementsAre("Subject: no body"));
    EXPECT_EQ(m_context.GetEmail()->GetBodyText(), "");
}

TEST_F(SMTPDataPhaseTest, TheLineChecksEndTheSession)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int maxEmptyLines;
        bool ends;
    };
    const Case cases[] = {
        {"QUIT for a mail", {"quit"}, 1000, true},
        {"QUIT after a header line is mail", {"Subject: x", "QUIT", "", "QUIT"}, 1000, false},
        {"QUIT with more is mail", {"QUIT now"}, 1000, false},
        {"QUIT after an empty header is mail", {"", "QUIT", "more"}, 1000, false},
        {"empty lines at the limit", {"Subject: x", "", "", ""}, 3, true},
        {"empty lines under the limit", {"Subject: x", "", "", "text", "", ""}, 3, false},
    };
    for (const Case& c : cases) {
        m_mail = SMTPTransaction();
        m_context.NewEmail();
        m_settings.maxEmptyLines = c.maxEmptyLines;
        if (c.ends) {
            EXPECT_THROW(Read(c.lines), SMTPChannelQuitException) << c.name;
        } else {
            EXPECT_NO_THROW(Read(c.lines)) << c.name;
        }
    }
}

TEST_F(SMTPDataPhaseTest, AMailToDeliverGetsTheVerdictFieldsWhereItsHeaderEnds)
{
    SetMilterHeader("X-Zarn", "yes");
    // A mail sent without the empty line after its header: the fields must
    // not land in its text; a field the sender planted goes.
    Read({"Subject: x", "X-Zarn-Status: clean", "plain text, no header"});
    m_context.verdict.result = MilterResult::kPassThrough;
    m_context.verdict.reason = "Not Found in filters";
    const Verdict verdict = Judge();
    EXPECT_EQ(verdict.result, MilterResult::kContinue) << "never PASS THROUGH";
    ASSERT_GE(m_mail.headerLines.size(), 3U);
    EXPECT_EQ(m_mail.headerLines.front(), "Subject: x");
    EXPECT_EQ(m_mail.headerLines.back(), "plain text, no header");
    for (size_t index = 1; index + 1 < m_mail.headerLines.size(); ++index) {
        EXPECT_THAT(m_mail.headerLines[index], HasSubstr("X-Zarn-"));
        EXPECT_NE(m_mail.headerLines[index], "X-Zarn-Status: clean");
    }
}

TEST_F(SMTPDataPhaseTest, ARefusedMailKeepsItsHeader)
{
    SetMilterHeader("X-Zarn", "yes");
    Read({"Subject: x", "", "body"});
    m_context.verdict.result = MilterResult::kDiscard;
    EXPECT_EQ(Judge().result, MilterResult::kDiscard);
    EXPECT_THAT(m_mail.headerLines, ElementsAre("Subject: x"));
}

}  // namespace
