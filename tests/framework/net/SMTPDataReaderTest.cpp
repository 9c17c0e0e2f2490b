#include "framework/net/SMTPDataReader.h"
#include "framework/net/SMTPLineWriter.h"
#include "framework/net/SocketException.h"
#include "framework/net/TCPSocket.h"
#include "tests/support/ScriptedStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;
using testsupport::ScriptedStream;

namespace {

// What a reader of a few lines makes of a stream: the data ends only at
// CR LF "." CR LF, its start counting as after CR LF; lines end at LF (one
// CR before it belongs to the line end); a line that begins with "." and
// has more characters loses that dot; a CR left inside a line is a blank,
// as the line goes to the MTA.
struct Reference {
    std::optional<size_t> end;  // the bytes up to and with the final dot's CR LF
    Lines lines;                // the lines before the end (all whole lines without one)
    std::vector<bool> crLf;     // how each of them ended
    size_t insideCrs = 0;       // CRs inside lines, read as blanks
};

Reference ReadByReference(const std::string& stream)
{
    Reference result;
    const size_t found = ("\r\n" + stream).find("\r\n.\r\n");
    std::string text = stream;
    if (found != std::string::npos) {
        result.end = found + 3;
        text = stream.substr(0, found);
    }
    size_t start = 0;
    for (size_t lineFeed = text.find('\n'); lineFeed != std::string::npos; lineFeed = text.find('\n', start)) {
        std::string line = text.substr(start, lineFeed - start);
        result.crLf.push_back(!line.empty() && line.back() == '\r');
        if (result.crLf.back()) {
            line.pop_back();
        }
        if (line.size() > 1 && line[0] == '.') {
            line.erase(0, 1);
        }
        result.insideCrs += static_cast<size_t>(std::count(line.begin(), line.end(), '\r'));
        std::replace(line.begin(), line.end(), '\r', ' ');
        result.lines.push_back(line);
        start = lineFeed + 1;
    }
    return result;
}

struct ReadOutcome {
    bool ended = false;
    Lines lines;
    std::vector<bool> crLf;
    size_t unread = 0;
};

ReadOutcome ReadWithReader(const std::string& stream, std::vector<size_t> pieces)
{
    ScriptedStream socket(stream, std::move(pieces));
    SMTPDataReader reader(socket);
    reader.Start();
    ReadOutcome outcome;
    std::string line;
    try {
        while (reader.ReadLine(line, 0)) {
            outcome.lines.push_back(line);
            outcome.crLf.push_back(socket.LastLineEndedInCrLf());
        }
        outcome.ended = true;
    } catch (const SocketClosedException&) {
        // The stream ran out before the end of data.
    }
    outcome.unread = socket.Unread();
    return outcome;
}

std::string Written(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        SMTPLineWriter::AppendDataLine(text, line);
    }
    SMTPLineWriter::AppendEndOfData(text);
    return text;
}

// Every LF ends a CR LF pair and every CR begins one.
bool OnlyCrLfLineEnds(const std::string& text)
{
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r' && (at + 1 == text.size() || text[at + 1] != '\n')) {
            return false;
        }
        if (text[at] == '\n' && (at == 0 || text[at - 1] != '\r')) {
            return false;
        }
    }
    return true;
}

}  // namespace

TEST(SMTPDataReaderTest, TheDataEndsOnlyAtCrLfDotCrLfAndLinesLoseTheirLeadingDot)
{
    struct Case {
        const char* name;
        std::string stream;
        bool ended;
        Lines lines;
        size_t unread;
    };
    const Case cases[] = {
        {"the end at once", ".\r\nMAIL", true, {}, 4},
        {"after a CR LF line", "a\r\n.\r\nb", true, {"a"}, 1},
        {"a lone dot after a bare LF", "a\n.\r\nb\r\n", false, {"a", ".", "b"}, 0},
        {"a lone dot ended by a bare LF", "a\r\n.\nb\r\n", false, {"a", ".", "b"}, 0},
        {"an empty line ended by a bare LF", "S: x\r\n\n.\r\nMAIL\r\n", false, {"S: x", "", ".", "MAIL"}, 0},
        {"an empty line ended by CR LF", "S: x\n\r\n.\r\nMAIL\r\n", true, {"S: x", ""}, 6},
        {"data that starts with a bare LF", "\n.\r\nMAIL\r\n", false, {"", ".", "MAIL"}, 0},
        {"leading dots", ".X: planted\r\n..\r\n...b\r\n. \r\n.\r\n", true, {"X: planted", ".", "..b", " "}, 0},
        {"a dot and a CR", ".\r\r\n.\r\n", true, {" "}, 0},
        {"a CR inside a line", "S: a\rb\r\nx\r\ry\n\r.\r\n.\r\n", true, {"S: a b", "x  y", " ."}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadOutcome outcome = ReadWithReader(c.stream, {});
        EXPECT_EQ(outcome.ended, c.ended);
        EXPECT_EQ(outcome.lines, c.lines);
        EXPECT_EQ(outcome.unread, c.unread);
    }
}

TEST(SMTPDataReaderTest, RandomStreamsEndWhereTheReferenceEndsAndWriteBackAsTheSameMail)
{
    // Mostly the bytes that make line ends and the end of data.
    constexpr const char* kPieces[] = {".", ".", ".", "\r", "\r", "\n", "\n", "\r\n", "\r\n", "\r\n", "a", "X: b", " "};
    constexpr int kStreams = 4000;
    constexpr size_t kMostPieces = 24;
    std::mt19937 random(20231218);
    int ended = 0;
    int withInsideCr = 0;
    for (int round = 0; round < kStreams; ++round) {
        std::string stream;
        const size_t count = random() % (kMostPieces + 1);
        for (size_t i = 0; i < count; ++i) {
            stream += kPieces[random() % std::size(kPieces)];
        }
        // One read takes it whole, the other in pieces of one to four bytes.
        std::vector<size_t> pieces;
        for (size_t given = 0; given < stream.size();) {
            pieces.push_back(1 + random() % 4);
            given += pieces.back();
        }
        SCOPED_TRACE(testing::PrintToString(stream));
        const Reference reference = ReadByReference(stream);
        for (const std::vector<size_t>& split : {std::vector<size_t>(), pieces}) {
            const ReadOutcome outcome = ReadWithReader(stream, split);
            ASSERT_EQ(outcome.ended, reference.end.has_value());
            ASSERT_EQ(outcome.lines, reference.lines);
            ASSERT_EQ(outcome.crLf, reference.crLf);
            if (reference.end) {
                ASSERT_EQ(outcome.unread, stream.size() - *reference.end);
            }
        }
        ended += reference.end ? 1 : 0;

        // Written out, the lines read back as one mail of the very lines
        // read: what was judged and stored is what the MTA stores.
        const std::string written = Written(reference.lines);
        ASSERT_TRUE(OnlyCrLfLineEnds(written)) << testing::PrintToString(written);
        const Reference back = ReadByReference(written);
        ASSERT_EQ(back.end, written.size()) << testing::PrintToString(written);
        ASSERT_EQ(back.lines, reference.lines);
        withInsideCr += reference.insideCrs > 0 ? 1 : 0;
    }
    // The streams hold both kinds, and CRs inside lines, so the comparison
    // saw them.
    EXPECT_GT(ended, kStreams / 10);
    EXPECT_LT(ended, kStreams - kStreams / 10);
    EXPECT_GT(withInsideCr, kStreams / 10);
}

namespace {

struct BoundCase {
    std::string name;
    std::string line;  // with its line end
    bool taken;
};

// Lines around a bound, with and without the dot of transparency.
std::vector<BoundCase> CasesAroundTheBound(size_t bound)
{
    return {
        {"at the bound, CR LF", std::string(bound, 'x') + "\r\n", true},
        {"at the bound, bare LF", std::string(bound, 'x') + "\n", true},
        {"at the bound with a CR inside", std::string(bound - 1, 'x') + "\r\r\n", true},
        {"one past, CR LF", std::string(bound + 1, 'x') + "\r\n", false},
        {"one past, bare LF", std::string(bound + 1, 'x') + "\n", false},
        {"one past with a CR inside", std::string(bound, 'x') + "\r\r\n", false},
        // The dot a client adds for transparency is not counted.
        {"dot-stuffed at the bound, CR LF", "." + std::string(bound, 'x') + "\r\n", true},
        {"dot-stuffed at the bound, bare LF", "." + std::string(bound, 'x') + "\n", true},
        {"a dot of the line at the bound, stuffed", ".." + std::string(bound - 1, 'x') + "\r\n", true},
        {"dot-stuffed one past", "." + std::string(bound + 1, 'x') + "\r\n", false},
        {"dot-stuffed one past with a CR inside", "." + std::string(bound, 'x') + "\r\r\n", false},
    };
}

// A reader bound to bound reads the case's line, followed by one more and
// the end of data, in receives of the given sizes: a line within the bound
// is given whole, one past it ends the connection's use.
void ExpectTheBoundKept(size_t bound, const BoundCase& c, const std::vector<size_t>& pieces)
{
    ScriptedStream socket(c.line + "after\r\n.\r\n", pieces);
    SMTPDataReader reader(socket, bound);
    reader.Start();
    std::string line;
    if (!c.taken) {
        try {
            (void)reader.ReadLine(line, 0);
            ADD_FAILURE() << "a line of " << line.size() << " bytes taken";
        } catch (const SocketException& e) {
            EXPECT_EQ(e.GetErrorCode(), EMSGSIZE);
        }
        return;
    }
    ASSERT_TRUE(reader.ReadLine(line, 0));
    EXPECT_EQ(line.size(), bound);
    ASSERT_TRUE(reader.ReadLine(line, 0));
    EXPECT_EQ(line, "after");
    EXPECT_FALSE(reader.ReadLine(line, 0));
}

}  // namespace

// The bound counts a data line without its line end and without the dot
// of transparency, exactly, however the line arrives: a first receive that
// ends at every place of the stream, then receives of every size up to one
// that brings the whole rest.
TEST(SMTPDataReaderTest, TheLineBoundCountsTheWholeLineWhateverReadsItCameIn)
{
    constexpr size_t kBound = 24;
    for (const BoundCase& c : CasesAroundTheBound(kBound)) {
        SCOPED_TRACE(c.name);
        const size_t streamSize = c.line.size() + std::strlen("after\r\n.\r\n");
        for (size_t head = 0; head < streamSize; ++head) {
            for (size_t size = 1; size <= streamSize - head; ++size) {
                std::vector<size_t> pieces;
                if (head > 0) {
                    pieces.push_back(head);
                }
                pieces.insert(pieces.end(), (streamSize - head) / size + 1, size);
                SCOPED_TRACE(testing::Message() << "a first receive of " << head << ", then receives of " << size);
                ExpectTheBoundKept(kBound, c, pieces);
            }
        }
    }
}

// The program's own bound, a line at it and one past it, in one receive
// for all the reader takes, in receives of a page, and in receives of one
// byte around the bound.
TEST(SMTPDataReaderTest, TheProgramsBoundHoldsWhateverReadsTheLineCameIn)
{
    constexpr size_t kBound = TCPSocket::kMaximumLineLength;
    constexpr size_t kPage = 4096;
    std::vector<size_t> oneByteAroundTheBound(kBound / kPage - 1, kPage);
    oneByteAroundTheBound.insert(oneByteAroundTheBound.end(), 2 * kPage, 1);
    const struct {
        const char* name;
        std::vector<size_t> pieces;
    } ways[] = {
        {"one receive", {}},
        {"receives of a page", std::vector<size_t>(kBound / kPage + 2, kPage)},
        {"receives of one byte around the bound", oneByteAroundTheBound},
    };
    const std::vector<BoundCase> cases = CasesAroundTheBound(kBound);
    const auto named = [&cases](const std::string& name) {
        return *std::find_if(cases.begin(), cases.end(), [&name](const BoundCase& c) { return c.name == name; });
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        for (const BoundCase& c : {named("dot-stuffed at the bound, CR LF"), named("one past with a CR inside")}) {
            SCOPED_TRACE(c.name);
            ExpectTheBoundKept(kBound, c, way.pieces);
        }
    }
}
