/*
 * Checks that walking the raw text of a mail reports the same leaf parts, in the same order, as
 * the tree built from that mail. TreeParts cuts the text into header and body lines, builds a
 * MimeEntity and collects its leaves recursively, while WalkedParts hands the raw text to
 * MimePartWalk with a visitor that accepts each part. Both give a list of Part values, compared
 * for a table of small mails and for the .eml files of a data directory. The table holds no
 * expected parts: the tree is the reference, so a change in how it splits mails also changes what
 * the walk must report.
 */
#include "mail/MimePartWalk.h"

#include "framework/StringUtils.h"
#include "mail/MimeEntity.h"
#include "tests/support/TextFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace mime_part_walk_test {
namespace {

// One leaf as either side reports it. The defaulted equality compares media type and body byte for
// byte, so a difference in line ends alone is a mismatch.
struct Part {
    std::string mediaType;
    std::string body;

    bool operator==(const Part&) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup when a comparison fails, so it must
// stay in the namespace of Part.
void PrintTo(const Part& part, std::ostream* out)
{
    *out << "{" << part.mediaType << ": \"" << part.body << "\"}";
}

// Ends each line with CRLF, the last one too: {"a", ""} gives "a\r\n\r\n", a line followed by an
// empty one.
std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

// The leaves of the composer's tree of the mail, each with its body as it
// writes it.
void AppendLeaves(const MimeEntity& entity, std::vector<Part>& parts)
{
    // An entity with a boundary is a container and is not listed itself; only its parts are
    // descended into. A multipart whose boundary is empty falls through and counts as a leaf with
    // its whole body.
    if (!entity.GetBoundary().empty()) {
        for (const MimeEntity& part : entity.GetParts()) {
            AppendLeaves(part, parts);
        }
        return;
    }
    std::vector<std::string> headerLines;
    std::vector<std::string> bodyLines;
    entity.ToLines(headerLines, bodyLines);
    // The empty line that ends a header is no line of the body.
    const size_t first = !bodyLines.empty() && bodyLines.front().empty() ? 1 : 0;
    std::string body;
    // At most one empty line is dropped: {"", "", "x"} gives "\r\nx\r\n", so a further empty line
    // stays part of the body.
    for (size_t line = first; line < bodyLines.size(); ++line) {
        // Each body line gets a CRLF, the last one included, so the walk has to report its bodies
        // with that ending to match.
        body += bodyLines[line] + "\r\n";
    }
    parts.push_back({entity.GetMediaType(), body});
}

std::vector<Part> TreeParts(const std::string& raw)
{
    std::vector<std::string> headerLines;
    std::vector<std::string> bodyLines;
    size_t position = 0;
    std::string_view line;
    // Stops at the first empty line, which goes into neither list, or at the end of the data. The
    // position is shared with the next loop, which carries on from there, so empty lines after the
    // first one are kept as body lines.
    while (NextLine(raw, position, line) && !line.empty()) {
        headerLines.emplace_back(line);
    }
    while (NextLine(raw, position, line)) {
        bodyLines.emplace_back(line);
    }
    std::vector<Part> parts;
    // The lines are moved into a temporary entity that lives until AppendLeaves returns. The
    // collected parts own copies of their strings, so nothing refers to the entity afterwards.
    AppendLeaves(MimeEntity(std::move(headerLines), std::move(bodyLines)), parts);
    return parts;
}

// Accepts each part it is offered and records them in the order of the calls, which the comparison
// with the tree depends on.
class EveryPart : public MimePartWalk::Visitor {
public:
    bool Wants(const MimeEntity&) override { return true; }
    void OnPart(const MimeEntity& header, std::string body) override
    {
        parts.push_back({header.GetMediaType(), std::move(body)});
    }

    std::vector<Part> parts;
};

std::vector<Part> WalkedParts(const std::string& raw)
{
    EveryPart visitor;
    MimePartWalk::Walk(raw, visitor);
    return visitor.parts;
}

// The boundary is written in quotes so that one ending in a blank, such as "a ", keeps it. The
// empty string in the first list becomes the line that ends the header.
std::string Multipart(const std::string& boundary, const std::vector<std::string>& body)
{
    return Lines({"Content-Type: multipart/mixed; boundary=\"" + boundary + "\"", ""}) + Lines(body);
}

// Builds multiparts nested in one another around a single text part. A depth of 2 opens --b0 and
// --b1, then writes --b1--, "after level 1", --b0-- and "after level 0", so each closed level is
// followed by an epilogue line.
std::string Nested(size_t depth)
{
    std::string mail = "MIME-Version: 1.0\r\n";
    for (size_t level = 0; level < depth; ++level) {
        mail += "Content-Type: multipart/mixed; boundary=b" + std::to_string(level) + "\r\n\r\n--b" +
                std::to_string(level) + "\r\n";
    }
    mail += "Content-Type: text/plain\r\n\r\ninnermost text\r\n";
    // Runs from depth - 1 down to 0. The test comes before the decrement, so the body never sees a
    // wrapped unsigned level, and a depth of 0 skips the loop.
    for (size_t level = depth; level-- > 0;) {
        mail += "--b" + std::to_string(level) + "--\r\nafter level " + std::to_string(level) + "\r\n";
    }
    return mail;
}

TEST(MimePartWalkTest, FindsThePartsWhereTheComposerSplitsTheMail)
{
    struct Case {
        const char* name;
        std::string mail;
    };
    // Each case gives only the input. The last two lie on either side of the nesting bound, one
    // level below kMaxNestingDepth and eight above it; past the bound both sides still have to
    // agree on what counts as a leaf.
    const Case cases[] = {
        {"one part", Lines({"From: a@example.net", "Subject: x", "", "one", "", "two"})},
        {"one part, CR inside its lines", "Subject: x\r\n\r\na\rb\r\nc\r\r\n\rd\r\n"},
        {"no header", Lines({"", "body at once"})},
        {"no empty line", Lines({"Subject: x", "X: y"})},
        {"preamble, attachment and epilogue",
         Multipart("b", {"preamble", "--b", "Content-Type: text/plain", "", "one", "--b",
                         "Content-Type: application/octet-stream", "Content-Disposition: attachment", "", "AAAA",
                         "--b--", "epilogue", "--b", "after the close"})},
        {"delimiters with blanks and CRs",
         Multipart("b", {"--b \r", "Content-Type: text/plain", "\r", "one\r", "\r--b", "two", "--b--  "})},
        {"a line that only begins like a delimiter",
         Multipart("b", {"--b", "", "--bb", "--b-", "--b--x", "-- b", "--b", "", "second", "--b--"})},
        {"nested alternative",
         Multipart("b", {"--b", "Content-Type: multipart/alternative; boundary=c", "", "--c",
                         "Content-Type: text/plain", "", "plain", "--c", "Content-Type: text/html", "", "<p>html</p>",
                         "--c--", "--b", "Content-Type: image/png", "", "iVBOR", "--b--"})},
        {"an inner multipart cut off by an enclosing delimiter",
         Multipart("b", {"--b", "Content-Type: multipart/alternative; boundary=c", "", "--c", "", "inner", "--b",
                         "", "outer", "--b--"})},
        {"an inner multipart cut off right after its delimiter",
         Multipart("b", {"--b", "Content-Type: multipart/alternative; boundary=c", "", "--c", "--b", "", "outer",
                         "--b--"})},
        {"an inner multipart cut off in its header",
         Multipart("b", {"--b", "Content-Type: multipart/alternative; boundary=c", "--b", "", "outer", "--b--"})},
        {"the data ends in a part", Multipart("b", {"--b", "Content-Type: text/plain", "", "last"})},
        {"the data ends at a delimiter", Multipart("b", {"--b", "", "first", "--b"})},
        {"the data ends in a header", Multipart("b", {"--b", "Content-Type: text/html"})},
        {"empty, header-only and headerless parts",
         Multipart("b", {"--b", "--b", "Content-Type: text/plain", "--b", "no header", "X: y", "--b", "",
                         "after an empty line", "--b", "Content-Type: text/plain", "not a field",
                         "Bad field: x", "", "body", "--b--"})},
        {"an inner boundary the enclosing one would take",
         Multipart("b", {"--b", "Content-Type: multipart/mixed; boundary=b", "", "--b", "", "x", "--b--"})},
        {"rival boundaries", Lines({"Content-Type: multipart/mixed; boundary=b; boundary=c", "", "--b", "", "x",
                                    "--c", "", "y"})},
        {"a multipart without a boundary", Lines({"Content-Type: multipart/mixed", "", "--b", "", "x"})},
        // The enclosing delimiter "--a " is a delimiter of the inner
        // boundary too: the enclosing multipart takes it first.
        {"a delimiter of two boundaries",
         Multipart("a ", {"--a ", "Content-Type: multipart/mixed; boundary=a", "", "--a", "", "inner", "--a ", "",
                          "outer", "--a --"})},
        {"a folded boundary",
         Lines({"Content-Type: multipart/mixed;", " boundary=\"b\"", "", "--b", "Content-Type: text/plain;",
                "\tcharset=utf-8", "", "x", "--b--"})},
        {"nested to the bound", Nested(MimeEntity::kMaxNestingDepth - 1)},
        {"nested past the bound", Nested(MimeEntity::kMaxNestingDepth + 8)},
    };
    for (const Case& c : cases) {
        // A mismatch is reported with the name of its case and the remaining mails still run.
        EXPECT_EQ(WalkedParts(c.mail), TreeParts(c.mail)) << c.name;
    }
    // Real mails: every part of each where the composer has it.
    const std::filesystem::path corpus = ZARN_MAIL_DATA_DIR;
    // If the directory is missing, the iterator throws and the test fails. The order of the
    // entries is unspecified, which does no harm because each mail is compared on its own.
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (entry.path().extension() == ".eml") {
            const std::string mail = testsupport::ReadFile(entry.path().string());
            EXPECT_EQ(WalkedParts(mail), TreeParts(mail)) << entry.path().filename();
        }
    }
}

}  // namespace
}  // namespace mime_part_walk_test
