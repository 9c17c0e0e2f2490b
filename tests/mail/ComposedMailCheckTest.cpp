// The checks a mail with an added part passes before it is sent: the
// composed mail holds every line of the mail as it came, the added part and
// the labels aside, and the filters' parser reads the mail as the composer
// does. Each fault a composer could make, and each reading the two parsers
// differ on, turns the check false.

#include "mail/ComposedMailCheck.h"
#include "mail/SavedLines.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Whole lines as they must appear in the composed mail: a header field, the empty line that ends
// the header, and one body line. The delimiters around them are left to each composition.
const Lines kAdded = {"Content-Type: text/html; name=ReportSpam.html", "", "PGE+"};

struct Composition {
    Lines header;
    Lines text;
    // Close delimiters that the received text lacks, innermost first; empty when the mail closes
    // its own multiparts.
    Lines closes;
    Lines composedHeader;
    Lines composedBody;
    // True when the whole text became the first part of a new multipart, so its MIME fields are
    // expected in that part and not in the mail's header.
    bool wrapped = false;

    bool Check() const
    {
        const SavedLines saved(text);
        return ComposedMailCheck::OnlyAdds(header, saved.Lines(), closes, composedHeader, composedBody, kAdded,
                                           wrapped);
    }
};

// A multipart/mixed mail with the part added before its close delimiter
// and a Mime-Version label.
Composition Mixed()
{
    Composition c;
    c.header = {"From: a@outside.example", "Content-Type: multipart/mixed;", " boundary=b"};
    // The space and tab after --b leave it a delimiter, since blanks may trail one, and the
    // composition has to keep them.
    c.text = {"pre", "--b \t", "Content-Type: text/plain", "", "one", "--b", "", "two", "--b--", "epilogue"};
    c.composedHeader = {"From: a@outside.example", "Content-Type: multipart/mixed;", " boundary=b",
                        "Mime-Version: 1.0"};
    // Ends with --b where the mail had --b--: this line opens the added part, and the close
    // delimiter moves behind it, ahead of the epilogue.
    c.composedBody = {"pre", "--b \t", "Content-Type: text/plain", "", "one", "--b", "", "two", "--b"};
    c.composedBody.insert(c.composedBody.end(), kAdded.begin(), kAdded.end());
    c.composedBody.insert(c.composedBody.end(), {"--b--", "epilogue"});
    return c;
}

// A text wrapped as the first part of a new multipart/mixed: its MIME
// fields in that part, the others in the mail's header.
Composition Wrapped()
{
    Composition c;
    c.header = {"From: a@outside.example", "Content-Type: text/plain", "Subject: s"};
    // The second line starts like the close delimiter of boundary X but has text after it, so it
    // is an ordinary line and no clash.
    c.text = {"hello", "--X-- is text here"};
    c.composedHeader = {"From: a@outside.example", "Content-Type: multipart/mixed; boundary=\"X\"", "Subject: s",
                        "Mime-Version: 1.0"};
    // The charset and the transfer encoding are labels the mail lacked. The empty line before the
    // second --X stands for the text's last line end, because the line end before a delimiter
    // belongs to the delimiter.
    c.composedBody = {"--X",
                      "Content-Type: text/plain; charset=utf-8",
                      "Content-Transfer-Encoding: 8bit",
                      "",
                      "hello",
                      "--X-- is text here",
                      "",
                      "--X"};
    c.composedBody.insert(c.composedBody.end(), kAdded.begin(), kAdded.end());
    c.composedBody.emplace_back("--X--");
    c.wrapped = true;
    return c;
}

TEST(ComposedMailCheckTest, OnlyAddsHoldsForAFaithfulCompositionAndFailsOnEachFault)
{
    // Both mails must pass unchanged first; otherwise a false below could come from the base mail
    // and not from the fault.
    ASSERT_TRUE(Mixed().Check());
    ASSERT_TRUE(Wrapped().Check());

    struct Fault {
        const char* name;
        // Builds a fresh mail, so faults don't pile up. The offsets used below count lines of the
        // bodies from Mixed and Wrapped; in Mixed, 4 is "one" and 5 the second --b. After a change
        // there, check them again, since a misplaced edit can still turn the check false and hide
        // that the named fault is no longer tested.
        std::function<Composition()> make;
    };
    const Fault faults[] = {
        {"a text line dropped",
         [] {
             Composition c = Mixed();
             c.composedBody.erase(c.composedBody.begin() + 4);
             return c;
         }},
        {"a delimiter's blanks dropped",
         [] {
             Composition c = Mixed();
             c.composedBody[1] = "--b";
             return c;
         }},
        {"an empty line added after a delimiter",
         [] {
             Composition c = Mixed();
             // The empty line already there ends the part's header, so a second one would become
             // part of its body.
             c.composedBody.insert(c.composedBody.begin() + 6, "");
             return c;
         }},
        {"a closing delimiter of its own written inside",
         [] {
             Composition c = Mixed();
             // Closing b this early would turn both the part holding "two" and the added part into
             // epilogue.
             c.composedBody.insert(c.composedBody.begin() + 5, "--b--");
             return c;
         }},
        {"the epilogue lost",
         [] {
             Composition c = Mixed();
             c.composedBody.pop_back();
             return c;
         }},
        {"a field that is no label added",
         [] {
             Composition c = Mixed();
             c.composedHeader.emplace_back("X-Added: 1");
             return c;
         }},
        {"a field's value changed by a label",
         [] {
             Composition c = Wrapped();
             // The mail itself says 8bit and the composed part 7bit. A label may fill in a missing
             // field but not contradict one that came with the mail.
             c.composedBody[2] = "Content-Transfer-Encoding: 7bit";
             c.header.insert(c.header.begin() + 2, "Content-Transfer-Encoding: 8bit");
             return c;
         }},
        {"a field of the mail dropped",
         [] {
             Composition c = Mixed();
             c.composedHeader.erase(c.composedHeader.begin());
             return c;
         }},
        {"a fold of the mail dropped",
         [] {
             Composition c = Mixed();
             // Unfolded, the field means the same, yet two lines of the mail have become one.
             c.composedHeader[1] = "Content-Type: multipart/mixed; boundary=b";
             c.composedHeader.erase(c.composedHeader.begin() + 2);
             return c;
         }},
        {"the added part not the last",
         [] {
             Composition c = Mixed();
             // The position two before the end is the --b-- line, so the extra part lands between
             // the added part and the close.
             c.composedBody.insert(c.composedBody.end() - 2, {"--b", "", "three"});
             return c;
         }},
        {"the added part changed",
         [] {
             Composition c = Mixed();
             // The body has 14 lines, so this is index 11, the last line of the added part.
             c.composedBody[c.composedBody.size() - 3] = "PGI+";
             return c;
         }},
        {"a wrapped text without its last line end",
         [] {
             Composition c = Wrapped();
             c.composedBody.erase(c.composedBody.begin() + 6);
             return c;
         }},
        {"a wrapped text whose line reads as the new boundary's delimiter",
         [] {
             Composition c = Wrapped();
             // Text and copy match here, but a bare --X would split the first part in two when the
             // mail is read back.
             c.text[1] = "--X";
             c.composedBody[5] = "--X";
             return c;
         }},
        {"a wrapped mail's MIME field left in the mail's header",
         [] {
             Composition c = Wrapped();
             // Content-ID describes the text, so it belongs in the wrapped part beside
             // Content-Type; below it stays on the outer multipart.
             c.header = {"From: a@outside.example", "Content-Type: text/plain", "Content-ID: <1@x>"};
             c.composedHeader = {"From: a@outside.example", "Content-Type: multipart/mixed; boundary=\"X\"",
                                 "Content-ID: <1@x>"};
             c.composedBody[1] = "Content-Type: text/plain";
             c.composedBody.erase(c.composedBody.begin() + 2);
             return c;
         }},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        EXPECT_FALSE(fault.make().Check());
    }
}

TEST(ComposedMailCheckTest, OnlyAddsAcceptsTheCloseDelimitersTheDataLeftOut)
{
    Composition c;
    c.header = {"Content-Type: multipart/mixed; boundary=b"};
    c.text = {"--b", "Content-Type: multipart/alternative; boundary=c", "", "--c", "", "one"};
    // c was opened inside b and so closes first. The added part goes between the two, as a part of
    // b.
    c.closes = {"--c--", "--b--"};
    c.composedHeader = {"Content-Type: multipart/mixed; boundary=b", "Mime-Version: 1.0"};
    c.composedBody = c.text;
    // The empty line is the line end after "one", which belongs to the --c-- that follows.
    c.composedBody.insert(c.composedBody.end(), {"", "--c--", "--b"});
    c.composedBody.insert(c.composedBody.end(), kAdded.begin(), kAdded.end());
    c.composedBody.emplace_back("--b--");
    EXPECT_TRUE(c.Check());
    // Six text lines and the empty line come first, so index 7 is --c--.
    c.composedBody[7] = "--x--";
    EXPECT_FALSE(c.Check()) << "a close delimiter of no open multipart";
}

// The filters' parser keeps its own rules; where they read a mail otherwise
// than the composer, the check says so.
TEST(ComposedMailCheckTest, FiltersAgreeOnlyWhereBothReadOneStructure)
{
    struct Case {
        const char* name;
        Lines header;
        Lines text;
        // False need not mean a malformed mail: a blank or a comment after a disposition is legal,
        // yet the check must still refuse it.
        bool agree;
    };
    const Case cases[] = {
        {"a text", {"Subject: s"}, {"hello"}, true},
        {"a multipart",
         {"Content-Type: multipart/mixed; boundary=\"a b\""},
         {"--a b", "Content-Type: text/plain", "Content-Disposition: attachment; filename=x", "", "one", "--a b--"},
         true},
        {"two Content-Type fields", {"Content-Type: text/plain", "Content-Type: text/html"}, {"x"}, false},
        {"a disposition with a trailing blank",
         {"Content-Type: multipart/mixed; boundary=b"},
         {"--b", "Content-Disposition: inline ", "", "x", "--b--"},
         false},
        {"a disposition with a comment",
         {"Content-Type: multipart/mixed; boundary=b"},
         {"--b", "Content-Disposition: inline (c)", "", "x", "--b--"},
         false},
        {"a blank before the colon", {"Content-Type : multipart/mixed; boundary=b"}, {"--b", "", "x", "--b--"}, false},
        {"a media type without a subtype", {"Content-Type: multipart; boundary=b"}, {"--b", "", "x", "--b--"}, false},
        {"a part without a header whose first line is text",
         {"Content-Type: multipart/mixed; boundary=b"},
         {"--b", "no header line", "", "after", "--b--"},
         false},
        {"a delimiter after the close delimiter",
         {"Content-Type: multipart/mixed; boundary=b"},
         {"--b", "", "x", "--b--", "--b", "", "y"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lines read = c.text;
        read.emplace_back();  // the data's last line end, as the composer reads it
        const MimeEntity received(c.header, read);
        const SavedLines text(c.text);
        // Both sides start from the same header and text; only the entity parsed for the composer
        // has the extra empty line.
        EXPECT_EQ(ComposedMailCheck::FiltersAgree(received, c.header, text.Lines()), c.agree);
    }
}

}  // namespace
