// The MIME structure of a mail as three readers find it: the filters'
// parser, which judges it; the composer, which adds the report part; and
// Python's email package, a reader of the recipient's kind. For legal mails
// of the forms mail programs write (quoted boundaries with blanks, further
// parameters, blanks around "=", names in any case, RFC 2231 boundaries,
// preambles, epilogues, lines that hold a boundary's marker) the filters
// judge the parts the reader finds, and the mail with the report part holds
// the same parts, the report part last.

#include "engine/ReportSpamLink.h"
#include "tests/engine/MimeParts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace mime_structure_test {
namespace {

using testsupport::MimePart;
using testsupport::MimeTree;

// Handed to AddPart for every mail; the checks look at the report part's path, type and name, not
// at this address.
constexpr const char* kLink = "http://192.0.2.10:4044/ReportSpam.srv?delivered_id=MQ==&bayesian_id=MA==";

// Ends every line with CR LF, the last one too, so no lines give an empty string and one empty
// line gives a bare CR LF. Callers add the empty line between header and body themselves.
std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

// Random mails of the forms mail programs write, each part's text made to
// tempt a reader that finds delimiters inside lines.
class MailGenerator {
public:
    // A fixed seed repeats the same mails with the same standard library, so a failure can be run
    // again.
    explicit MailGenerator(unsigned seed) : m_random(seed) {}

    std::string Mail()
    {
        // The boundaries of the multiparts around the entity being written, outermost first.
        // MakeMultipart pushes and pops in pairs, so the list is empty again when MakeEntity
        // returns.
        std::vector<std::string> open;
        Entity entity = MakeEntity(0, open);
        std::vector<std::string> header = {"From: a@outside.example", "Subject: generated", "MIME-Version: 1.0"};
        header.insert(header.end(), entity.header.begin(), entity.header.end());
        return Joined(header) + "\r\n" + Joined(entity.body);
    }

private:
    // Lines are held without line ends, and the empty line between header and body is not stored:
    // whoever writes the entity out puts it in.
    struct Entity {
        std::vector<std::string> header;
        std::vector<std::string> body;
    };

    // Gives 0 to count - 1. The count must be at least 1, since 0 - 1 would wrap to the largest
    // size_t.
    size_t Pick(size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(m_random); }
    bool Chance(size_t percent) { return Pick(100) < percent; }

    Entity MakeEntity(size_t depth, std::vector<std::string>& open)
    {
        // The depth limit ends the recursion: multiparts stand at depths 0 to 2 only, and an
        // entity at depth 3 is always a leaf. The whole mail is a multipart in 80 of 100 cases, an
        // inner part in 35.
        if (depth < 3 && Chance(depth == 0 ? 80 : 35)) {
            return MakeMultipart(depth, open);
        }
        return MakeLeaf(open);
    }

    std::string NewBoundary()
    {
        // The running number keeps boundaries distinct, yet one may begin with another: "b1"
        // begins "b12". A reader therefore has to compare the whole delimiter line, not just its
        // start.
        const std::string n = std::to_string(++m_boundaries);
        const std::string forms[] = {"b" + n, "a b" + n, "Part " + n + ".2 x", "----=_Part_" + n + "_1.2",
                                     "=_" + n + "_", "EeQf" + n + "GwP"};
        return forms[Pick(std::size(forms))];
    }

    static std::string PercentEncoded(const std::string& text)
    {
        std::string encoded;
        for (const char c : text) {
            // In an RFC 2231 value "%" starts an escape and the single quote sets off charset and
            // language, so both must be escaped, as must blanks and "=". "a b1" becomes "a%20b1":
            // the blank is 0x20, high digit 2, low digit 0.
            if (c == ' ' || c == '=' || c == '%' || c == '\'') {
                static const char* kHex = "0123456789ABCDEF";
                encoded += {'%', kHex[(c >> 4) & 0xf], kHex[c & 0xf]};
            } else {
                encoded += c;
            }
        }
        return encoded;
    }

    std::vector<std::string> MultipartType(const std::string& subtype, const std::string& boundary)
    {
        const std::string type = "multipart/" + subtype;
        // A boundary with a blank has to stay quoted even in the form that otherwise leaves the
        // quotes out, or its value would end at the blank.
        const bool token = boundary.find(' ') == std::string::npos;
        switch (Pick(11)) {
        case 0:
            return {"Content-Type: " + type + "; boundary=\"" + boundary + "\""};
        case 1:
            return {"Content-Type: " + type + (token ? "; boundary=" + boundary : "; boundary=\"" + boundary + "\"")};
        case 2:
            return {"Content-Type: " + type + ";boundary=\"" + boundary + "\";type=\"text/html\""};
        case 3:
            return {"Content-Type: " + type + "; boundary = \"" + boundary + "\""};
        case 4:
            return {"Content-Type: " + type + "; BOUNDARY=\"" + boundary + "\""};
        // Each returned string is one header line. A folded field takes two, the second starting
        // with a tab or blank that marks it as a continuation.
        case 5:
            return {"Content-Type: " + type + ";", "\tboundary=\"" + boundary + "\""};
        case 6:
            return {"Content-Type: " + type + "; boundary*=us-ascii''" + PercentEncoded(boundary)};
        case 7: {
            // RFC 2231 continuations that a reader must join again: "a b1" is cut at 4 / 2 = 2
            // into "a " and "b1". The quotes keep the blank at the end of the first piece.
            const size_t half = boundary.size() / 2;
            return {"Content-Type: " + type + "; boundary*0=\"" + boundary.substr(0, half) + "\";",
                    " boundary*1=\"" + boundary.substr(half) + "\""};
        }
        case 8:
            // Here and in the next case multipart/mixed is named in another parameter, which must
            // not be taken for the media type, whatever the subtype is.
            return {"Content-Type: " + type + "; boundary=\"" + boundary + "\"; x-note=\"was multipart/mixed\""};
        case 9:
            return {"Content-Type: " + type + "; type=\"multipart/mixed\"; boundary=\"" + boundary + "\""};
        default:
            return {"Content-type: " + type + "; charset=us-ascii; boundary=\"" + boundary + "\""};
        }
    }

    Entity MakeMultipart(size_t depth, std::vector<std::string>& open)
    {
        // Subtypes in mixed case check that media types are compared without regard to case:
        // "Mixed" has to be treated as multipart/mixed, which takes the report part among its own
        // parts.
        static const char* kSubtypes[] = {"mixed", "alternative", "related", "signed", "Mixed", "ALTERNATIVE"};
        const std::string boundary = NewBoundary();
        Entity entity{MultipartType(kSubtypes[Pick(std::size(kSubtypes))], boundary), {}};
        // Pushed before the preamble is written, so that the preamble, the parts and the epilogue
        // can all be given lines that resemble this boundary.
        open.push_back(boundary);
        if (Chance(40)) {
            entity.body.push_back("This is a multi-part message in MIME format.");
            entity.body.push_back(Tempting(open));
        }
        const size_t parts = 1 + Pick(3);
        for (size_t part = 0; part < parts; ++part) {
            // Blanks and tabs after a delimiter are legal padding; the line still separates parts.
            entity.body.push_back("--" + boundary + (Chance(10) ? " \t" : ""));
            Entity inner = MakeEntity(depth + 1, open);
            entity.body.insert(entity.body.end(), inner.header.begin(), inner.header.end());
            // Ends the part's header. It is needed for a leaf without header fields too, or the
            // first text line would be read as a header line.
            entity.body.emplace_back();
            entity.body.insert(entity.body.end(), inner.body.begin(), inner.body.end());
        }
        entity.body.push_back("--" + boundary + "--");
        if (Chance(30)) {
            entity.body.push_back(Tempting(open));
            entity.body.push_back("epilogue");
        }
        // Leaves the list as the caller had it, so later siblings are not given this closed
        // boundary.
        open.pop_back();
        return entity;
    }

    // A line that holds an open boundary's marker, yet is no delimiter.
    std::string Tempting(const std::vector<std::string>& open)
    {
        // Happens when the whole mail is a single leaf.
        if (open.empty()) {
            return "-- no boundary here";
        }
        const std::string& boundary = open[Pick(open.size())];
        // For "b1" these include "--b1x", "--b1--x" and "---b1": the marker has text before it,
        // text after it, or a blank or dash inside it. Blanks after the marker alone would make a
        // real delimiter, so no form ends that way.
        const std::string forms[] = {"The old mail used the line --" + boundary + "-- as its end.",
                                     " --" + boundary,
                                     "--" + boundary + "x",
                                     "--" + boundary + "--x",
                                     "x --" + boundary,
                                     "-- " + boundary,
                                     "---" + boundary};
        return forms[Pick(std::size(forms))];
    }

    Entity MakeLeaf(const std::vector<std::string>& open)
    {
        Entity entity;
        switch (Pick(4)) {
        case 0:
            entity.header = {"Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: 8bit"};
            break;
        case 1:
            entity.header = {"Content-Type: text/html; charset=\"us-ascii\""};
            break;
        case 2:
            entity.header = {"Content-Type: application/octet-stream; name=\"a b.bin\"",
                             "Content-Transfer-Encoding: base64", "Content-Disposition: attachment"};
            entity.body = {"SGVsbG8gd29ybGQ=", "AAEC"};
            // Returns before the text lines are added, so the Base64 body holds nothing but
            // Base64.
            return entity;
        default:
            break;  // no label: plain text
        }
        // 0 to 4 lines, so a leaf's body may be empty.
        const size_t lines = Pick(5);
        for (size_t line = 0; line < lines; ++line) {
            // Texts are compared as sent, and no leaf is labelled quoted-printable, so "=3D" has
            // to come back undecoded. The empty string puts a blank line inside a body, which must
            // not be taken for the end of a header.
            static const char* kLines[] = {"Hello", "", "caf\xc3\xa9 =3D", ".", "From here on", "--"};
            entity.body.push_back(Chance(40) ? Tempting(open) : kLines[Pick(std::size(kLines))]);
        }
        return entity;
    }

    std::mt19937 m_random;
    // Not reset between mails, so numbers run on through all mails of one generator.
    size_t m_boundaries = 0;
};

// The mail with the report part, as the delivery writes it.
std::string Composed(const std::string& data, bool& added)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Only lines ended by CR LF are taken; text after the last one would be dropped, so the data
    // must end with CR LF.
    for (size_t end = data.find("\r\n"); end != std::string::npos; end = data.find("\r\n", start)) {
        lines.push_back(data.substr(start, end - start));
        start = end + 2;
    }
    const auto blank = std::find(lines.begin(), lines.end(), std::string());
    std::vector<std::string> header(lines.begin(), blank);
    // Without an empty line the whole mail is header and the body stays empty; stepping past the
    // end with blank + 1 would be undefined.
    std::vector<std::string> body(blank == lines.end() ? blank : blank + 1, lines.end());
    // Works on the two lists in place; the mail returned is joined from them afterwards.
    added = ReportSpamLink::AddPart(header, body, kLink, false);
    return Joined(header) + "\r\n" + Joined(body);
}

TEST(MimeStructureTest, TheFiltersTheComposerAndAReaderFindTheSameParts)
{
    // 13 fixed forms, 2 kept-bytes forms and 400 generated mails make 415, each read as sent and
    // as composed.
    std::vector<std::string> mails = testsupport::ReportPartForms();
    for (const std::string& mail : testsupport::KeptBytesForms()) {
        mails.push_back(mail);
    }
    MailGenerator generator(20261216);
    for (int i = 0; i < 400; ++i) {
        mails.push_back(generator.Mail());
    }
    std::map<std::string, std::string> files;
    for (size_t i = 0; i < mails.size(); ++i) {
        bool added = false;
        const std::string name = "mail" + std::to_string(1000 + i);
        files[name + ".original"] = mails[i];
        files[name + ".composed"] = Composed(mails[i], added);
        EXPECT_TRUE(added) << mails[i];
        EXPECT_TRUE(testsupport::HoldsEveryLine(mails[i], files[name + ".composed"])) << files[name + ".composed"];
    }
    // One Python run reads all the mails together, instead of one process for each.
    const std::map<std::string, MimeTree> trees = testsupport::ReadWithPython(files);
    for (size_t i = 0; i < mails.size(); ++i) {
        const std::string name = "mail" + std::to_string(1000 + i);
        SCOPED_TRACE(mails[i]);
        const MimeTree& original = trees.at(name + ".original");
        for (const MimePart& part : original) {
            // A defect here points at the test's own mail, not at the composer: the comparisons
            // below presume a legal original.
            EXPECT_EQ(part.defects, 0) << "the reader finds the mail legal: part " << part.path;
        }
        // Compares type, text and order of the leaves, so a part split, merged or missed by the
        // filters shows up.
        EXPECT_EQ(testsupport::FiltersLeaves(mails[i]), testsupport::LeavesOf(original));
        // A failed ASSERT in this helper leaves only the helper, so the loop goes on with the next
        // mail.
        testsupport::ExpectSameParts(original, trees.at(name + ".composed"));
    }
}

// Where the filters, the composer and readers would each take a mail their
// own way, the composer leaves it as it came.
TEST(MimeStructureTest, AMailReadTwoWaysIsLeftAsItCame)
{
    for (const std::string& mail : testsupport::AsSentForms()) {
        SCOPED_TRACE(mail);
        // Starts at the value that fails the check, so only an answer from AddPart can pass it.
        bool added = true;
        const std::string composed = Composed(mail, added);
        EXPECT_FALSE(added) << composed;
    }
}

}  // namespace
}  // namespace mime_structure_test
