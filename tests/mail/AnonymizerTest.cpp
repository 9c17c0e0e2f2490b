/*
 * Pins down how Anonymizer turns a mail into the lines kept of it: header fields filtered,
 * boundaries renumbered, addresses and the recipient erased, and the longest web host noted along
 * the way. Tables of hand-worked cases fix the rules for the single steps and for whole mails.
 * Slow, literal models of the address search, the boundary renaming and the host scan then judge
 * the faster code on random text. The last tests feed large hostile input and bound how the work
 * grows with its size. An Anonymizer carries boundaries, recipient and longest host from line to
 * line, so the order of calls matters and most cases start with a new one.
 */
#include "mail/Anonymizer.h"
#include "tests/support/WorkGrowth.h"

#include "mail/AnonymizerEmptyException.h"

#include "framework/Regex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

using Lines = std::vector<std::string>;

// Reference model of the address search, step by step: every '@' from the
// left, the next one looked for from the end of the last domain, the last
// address found reported.
std::optional<Anonymizer::AddressSpan> LiteralFindAddress(const std::string& line)
{
    // The local part may hold "&" and "_", the domain may not. That difference lets two candidates
    // overlap, as the end of one domain can be the local part before the next "@".
    const std::string local = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789&_.-";
    const std::string domain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-";
    std::optional<Anonymizer::AddressSpan> found;
    size_t at = line.find('@');
    while (at != std::string::npos) {
        const size_t before = at == 0 ? std::string::npos : line.find_last_not_of(local, at - 1);
        // The local part reaches back to the nearest byte outside the set, or to the start of the
        // line. An "@" at position 0 gives start equal to at, which the check below rejects.
        const size_t start = before == std::string::npos ? 0 : before + 1;
        size_t end = line.find_first_not_of(domain, at + 1);
        if (end == std::string::npos) {
            end = line.size();
        }
        // Split the domain at dots; allow one empty label, only at the end.
        std::vector<std::string> labels;
        size_t from = at + 1;
        // Runs while from equals end as well, so that a closing dot yields its empty label: "x.y."
        // gives "x", "y" and "", while "host.." gives "host" and two empty ones.
        while (from <= end) {
            size_t dot = line.find('.', from);
            if (dot == std::string::npos || dot > end) {
                dot = end;
            }
            labels.push_back(line.substr(from, dot - from));
            from = dot + 1;
        }
        // Forgives one empty label: "x.y." keeps two good ones and passes, and "host.." still has
        // an empty one and fails.
        if (!labels.empty() && labels.back().empty()) {
            labels.pop_back();
        }
        bool domainOk = labels.size() >= 2;
        for (const auto& label : labels) {
            domainOk = domainOk && !label.empty();
        }
        if (start < at && end > at + 1 && domainOk) {
            found = Anonymizer::AddressSpan{start, end - start};
        }
        at = line.find('@', end);
    }
    return found;
}

std::string LiteralRemoveAddresses(std::string line)
{
    while (const auto address = LiteralFindAddress(line)) {
        line.erase(address->position, address->length);
    }
    return line;
}

// Reference model of boundary renaming, step by step: the old values tried
// one by one in byte order on delimiter lines, then the quoted declaration.
class LiteralBoundaryRenamer {
public:
    std::string Rename(std::string line)
    {
        if (!m_boundaries.empty() && line.rfind("--", 0) == 0) {
            // std::map iterates in byte order, so the smallest old value found in the line wins,
            // not the longest or the latest. The return ends the step after one replacement, so a
            // line renamed here declares nothing.
            for (const auto& [oldValue, newName] : m_boundaries) {
                const size_t position = line.find(oldValue);
                if (position != std::string::npos) {
                    return line.replace(position, oldValue.size(), newName);
                }
            }
        }
        const size_t parameter = line.find("boundary=\"");
        // 10 is the length of boundary=" with its quote. A line that ends right there has no value
        // and is left alone.
        if (parameter == std::string::npos || parameter + 10 >= line.size()) {
            return line;
        }
        const size_t close = line.find('"', parameter + 10);
        if (close == std::string::npos) {
            return line;
        }
        // The number is taken only once the closing quote has been found, so an unfinished
        // declaration uses up none.
        const std::string newName = "boundary" + std::to_string(++m_count);
        // Declaring a known value again replaces its name; later delimiter lines get the newer
        // one.
        m_boundaries[line.substr(parameter + 10, close - parameter - 10)] = newName;
        // Whatever followed the closing quote is dropped, such as "; charset=x".
        return line.substr(0, parameter + 10) + newName + "\"";
    }

private:
    std::map<std::string, std::string> m_boundaries;
    int m_count = 0;
};

// Reference model of the host scan: the pattern searched on every line.
std::string LiteralLongestHost(const Lines& lines)
{
    // Inside the brackets "+-=" is a range from "+" to "=", which takes in the comma and "<" but
    // not ">". Changing it would change the hosts found.
    const Regex url(R"re(((https?):((//)|(\\))+[\w\d:#@%/;$()~_?\+-=\\.&]*))re");
    std::string longest;
    for (const auto& line : lines) {
        // One search per line, so a second address on the same line does not count.
        const auto match = url.Search(line);
        if (!match) {
            continue;
        }
        std::string_view text = std::string_view(line).substr(match->start, match->end - match->start);
        // With backslashes there is no "://" to cut at, so the text is shortened at the colon
        // after the scheme and "https" itself becomes the host.
        if (text.size() > 2 && text.find("://") != std::string_view::npos) {
            text.remove_prefix(text.find("://") + 3);
        }
        text = text.substr(0, text.find_first_of(":?/"));
        if (text.size() > 3 && text.starts_with("www.")) {
            text.remove_prefix(4);
        }
        // Strictly longer, so of two hosts with equal length the earlier one stays.
        if (text.size() > longest.size()) {
            longest = text;
        }
    }
    return longest;
}

std::string RandomText(std::mt19937& random, size_t maxLength, const std::string& alphabet)
{
    // Lengths from 0 to maxLength, so empty lines turn up too. The alphabet must not be empty, as
    // size() - 1 would wrap around, and a character listed twice in it is drawn twice as often.
    std::uniform_int_distribution<size_t> length(0, maxLength);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string text(length(random), ' ');
    for (auto& c : text) {
        c = alphabet[pick(random)];
    }
    return text;
}

}  // namespace

TEST(AnonymizerTest, HeaderModeKeepsOnlyMimeAndSubjectFields)
{
    struct Case {
        const char* name;
        Lines raw;
        Lines expected;
    };
    // The header lasts until the first line that is neither blank nor folded and has no colon; a
    // blank line does not end it. In "Subject: s", "", "Dear customer:", "thanks" the third line
    // is thus read as a field and dropped, and "thanks" opens the body.
    const Case cases[] = {
        {"fields dropped, kept ones in their own case",
         {"Received: from mx by gw", "From: Ann <ann@example.org>", "To: bob@example.net", "SUBJECT: Hello",
          "Mime-Version: 1.0", "content-type: text/plain", "", "body"},
         {"SUBJECT: Hello", "Mime-Version: 1.0", "content-type: text/plain", "", "body"}},
        {"folded lines follow the field they continue",
         {"Received: from mx", "\tby gw", "Content-Type: multipart/mixed;", " charset=us-ascii", "X-Mailer: x",
          " continued", "", "body"},
         {"Content-Type: multipart/mixed;", " charset=us-ascii", "", "body"}},
        {"blank lines before the first kept line are dropped",
         {"", "Received: x", "", "Subject: s", "", "", "body"},
         {"Subject: s", "", "", "body"}},
        {"no kept header: the blank separator goes too", {"From: a", "", "body"}, {"body"}},
        {"a body line with a colon still counts as header",
         {"Subject: s", "", "Dear customer:", "thanks"},
         {"Subject: s", "", "thanks"}},
        {"a kept-looking body line before the first line without a colon",
         {"Subject: s", "", "Content-free: yes", "end"},
         {"Subject: s", "", "Content-free: yes", "end"}},
        {"the field name is matched as a prefix only",
         {"Subjective: x", "Content-Length: 5", "X-Subject: y", "body"},
         {"Subjective: x", "Content-Length: 5", "body"}},
        {"header lines keep their addresses", {"Subject: from eve@example.org", "body"},
         {"Subject: from eve@example.org", "body"}},
        {"no body: kept lines and the blank lines after them",
         {"Subject: s", "X-A: 1", "", ""},
         {"Subject: s", "", ""}},
        {"line ends are stripped everywhere", {"Subject: a\rb\r", "", "x\ry\n"}, {"Subject: ab", "", "xy"}},
        {"a folded first line does not end the header", {" folded: no", "\tfolded", "Subject: s", "body"},
         {"Subject: s", "body"}},
    };
    for (const auto& c : cases) {
        Anonymizer anonymizer;
        EXPECT_EQ(anonymizer.Anonymize(c.raw, ""), c.expected) << c.name;
    }
}

TEST(AnonymizerTest, BodyModeKeepsEveryLineAndErasesAddressesAndRecipient)
{
    const Lines raw = {"Subject: hi", "", "Hello john,", "", "reach ann@example.org or John", "ends: here",
                       "mail john@example.net john"};
    Anonymizer anonymizer;
    // Shows the order of the two erasures. In the last line the address goes first, leaving "mail
    // john", and the recipient step then finds no whole address and removes the name. The other
    // way round "john" would have stayed.
    EXPECT_THAT(anonymizer.Anonymize(raw, "<john@example.net>"),
                ElementsAre("Subject: hi", "", "Hello ,", "", "reach  or John", "ends: here", "mail  "));
}

TEST(AnonymizerTest, MailWithNothingKeptGivesNoLines)
{
    Anonymizer anonymizer;
    // Blank lines alone do not count as content: with both fields dropped, the two at the end go
    // as well. The result is an empty list, not an exception.
    EXPECT_THAT(anonymizer.Anonymize({"Received: x", "From: a@b.example", "", ""}, "<a@b.example>"), IsEmpty());
    EXPECT_THAT(anonymizer.Anonymize({}, ""), IsEmpty());
}

TEST(AnonymizerTest, AnonymizerEmptyIsAnEmailException)
{
    // Caught through the base class on purpose; if the inheritance were lost, the exception would
    // escape this handler and fail the test.
    try {
        throw AnonymizerEmptyException();
    } catch (const EmailException& e) {
        EXPECT_STREQ(e.what(), "Anonymizer empty");
    }
    EXPECT_THROW(throw EmailException("Email::AppendBody - max body size reached"), StdException);
}

TEST(AnonymizerTest, RenamesBoundariesInOrderOfDeclaration)
{
    struct Step {
        const char* line;
        const char* expected;
    };
    // One renamer takes the steps in order, so each expectation depends on those before it. The
    // two unfinished declarations use no number, which is why old-2 becomes boundary2. Declaring
    // old-1 again moves it to boundary3, and once "old" is known it sorts before "old-1" and wins,
    // giving "--boundary4-1".
    const Step steps[] = {
        {"--nothing declared yet", "--nothing declared yet"},
        {"Content-Type: multipart/mixed; boundary=\"old-1\"; format=x",
         "Content-Type: multipart/mixed; boundary=\"boundary1\""},
        {"--old-1", "--boundary1"},
        {"--old-1--", "--boundary1--"},
        {"text old-1 not at a delimiter", "text old-1 not at a delimiter"},
        {"-- old-1 old-1", "-- boundary1 old-1"},
        {"boundary=old-2", "boundary=old-2"},
        {"Boundary=\"old-2\"", "Boundary=\"old-2\""},
        {"boundary=\"", "boundary=\""},
        {"boundary=\"unclosed", "boundary=\"unclosed"},
        {"\tboundary=\"old-2\"", "\tboundary=\"boundary2\""},
        {"--old-2", "--boundary2"},
        {"x; boundary=\"old-1\"", "x; boundary=\"boundary3\""},
        {"--old-1--", "--boundary3--"},
        // The smallest old value in byte order wins, even inside a longer one.
        {"boundary=\"old\"", "boundary=\"boundary4\""},
        {"--old-1", "--boundary4-1"},
        // A delimiter line that names no old value can declare one.
        {"--x boundary=\"new\" y", "--x boundary=\"boundary5\""},
    };
    Anonymizer anonymizer;
    for (const auto& step : steps) {
        EXPECT_EQ(anonymizer.RenameBoundary(step.line), step.expected) << step.line;
    }
}

TEST(AnonymizerTest, EmptyBoundaryIsRecordedAndNamesEveryLaterDelimiterLine)
{
    Anonymizer anonymizer;
    EXPECT_EQ(anonymizer.RenameBoundary("boundary=\"\""), "boundary=\"boundary1\"");
    // An empty value is found at position 0 of any text, so its name is inserted in front of the
    // dashes and nothing is replaced.
    EXPECT_EQ(anonymizer.RenameBoundary("--abc"), "boundary1--abc");
    EXPECT_EQ(anonymizer.RenameBoundary("plain"), "plain");
}

TEST(AnonymizerTest, ContinuationLineCarryingTheBoundaryIsRenamed)
{
    // The folded line belongs to the kept Content-Type field and so stays with it. Its boundary
    // must be recorded there, or the delimiter lines in the body would keep "b1".
    const Lines raw = {"Content-Type: multipart/alternative;", "\tboundary=\"b1\"; charset=x", "From: a", "",
                       "--b1", "Content-Type: text/plain", "", "hi", "--b1--"};
    Anonymizer anonymizer;
    EXPECT_THAT(anonymizer.Anonymize(raw, ""),
                ElementsAre("Content-Type: multipart/alternative;", "\tboundary=\"boundary1\"", "", "--boundary1",
                            "Content-Type: text/plain", "", "hi", "--boundary1--"));
}

// Past a handful of boundaries the search switches to an index; the names
// handed out must not change.
TEST(AnonymizerTest, ManyBoundariesRenameAsTryingEachInTurn)
{
    // A fixed seed, so that a failing round can be repeated.
    std::mt19937 random(7);
    // Three characters and values of one to four of them allow 120 different values. Repeated
    // declarations and values inside other values are therefore common, and those are the cases
    // where the choice of name matters.
    const std::string alphabet = "ab-";
    for (int round = 0; round < 30; ++round) {
        Anonymizer anonymizer;
        LiteralBoundaryRenamer literal;
        for (int i = 0; i < 200; ++i) {
            std::string line;
            switch (random() % 3) {
            case 0:
                // The single character in front keeps the value from being empty; an empty one
                // would match every later delimiter line and hide the choice between the others.
                line = "x boundary=\"" + alphabet.substr(random() % 3, 1) + RandomText(random, 3, alphabet) + "\" y";
                break;
            case 1:
                line = "--" + RandomText(random, 12, alphabet);
                break;
            default:
                line = RandomText(random, 12, alphabet);
                break;
            }
            // Stops at the first difference, because the two renamers' records may have parted by
            // then and later lines would say little.
            ASSERT_EQ(anonymizer.RenameBoundary(line), literal.Rename(line)) << "round " << round << ": " << line;
        }
    }
}

TEST(AnonymizerTest, FindsTheLastAddressOfALine)
{
    struct Case {
        const char* line;
        std::optional<Anonymizer::AddressSpan> expected;
    };
    const Case cases[] = {
        {"write to ann@example.org today", Anonymizer::AddressSpan{9, 15}},
        {"a@b.c then d&e_f.g-h@x-y.z.", Anonymizer::AddressSpan{11, 16}},
        {"both a@b.c and nobody@host", Anonymizer::AddressSpan{5, 5}},
        {"ann@host.", std::nullopt},
        {"ann@.host.org", std::nullopt},
        {"ann@host..org", std::nullopt},
        {"ann@host.org..", std::nullopt},
        {"@host.org", std::nullopt},
        {"ann@", std::nullopt},
        {"<ann@host.org>", Anonymizer::AddressSpan{1, 12}},
        {"x@a.b@c.d", Anonymizer::AddressSpan{2, 7}},
        {"ann@@host.org", std::nullopt},
        {"\xe9t\xe9@host.org", std::nullopt},
        {"no at sign", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = Anonymizer::FindAddress(c.line);
        // Has to be fatal when only one side has a value, since both are dereferenced below.
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << c.line;
        if (found) {
            EXPECT_EQ(found->position, c.expected->position) << c.line;
            EXPECT_EQ(found->length, c.expected->length) << c.line;
        }
    }
}

TEST(AnonymizerTest, RemovesEveryAddressAndKeepsTheTextAround)
{
    struct Case {
        const char* line;
        const char* expected;
    };
    const Case cases[] = {
        {"mail ann@example.org now", "mail  now"},
        {"ann@example.org,bob@example.net;carl@x.y.", ",;"},
        {"local ann@localhost stays", "local ann@localhost stays"},
        {"x@a.b@c.d", "x@"},
        {"a@b.c_x@d.e", "a@"},
        {"u@v@w.x.y", "u@"},
        {"a@b.c@", "@"},
        {"&@x.y-@@", "@@"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Anonymizer::RemoveAddresses(c.line), c.expected) << c.line;
        // Holds the reference model to the same hand-written answers, so that the random
        // comparison below rests on a checked model.
        EXPECT_EQ(LiteralRemoveAddresses(c.line), c.expected) << "reference: " << c.line;
    }
}

// The removal is done in one pass; it must erase exactly what erasing the
// last address and searching again would.
TEST(AnonymizerTest, RemovingAddressesInOnePassMatchesRepeatedSearch)
{
    std::mt19937 random(1234);
    // "a", "." and "@" appear twice to make addresses more frequent; "_" and "&" are there because
    // they may stand in a local part but end a domain.
    const std::string alphabet = "a.@_&- a.@";
    for (int i = 0; i < 20000; ++i) {
        const std::string line = RandomText(random, 24, alphabet);
        ASSERT_EQ(Anonymizer::RemoveAddresses(line), LiteralRemoveAddresses(line)) << "'" << line << "'";
        const auto fast = Anonymizer::FindAddress(line);
        const auto literal = LiteralFindAddress(line);
        ASSERT_EQ(fast.has_value(), literal.has_value()) << "'" << line << "'";
        if (fast) {
            ASSERT_EQ(fast->position, literal->position) << "'" << line << "'";
            ASSERT_EQ(fast->length, literal->length) << "'" << line << "'";
        }
    }
}

TEST(AnonymizerTest, RemovesOneOccurrenceOfTheRecipient)
{
    struct Case {
        const char* name;
        const char* recipients;
        std::string line;
        std::string expected;
    };
    const Case cases[] = {
        {"whole address first", "<ann@example.org>", "to ann@example.org, ann", "to , ann"},
        {"whole address even after the mailbox name", "<ann@example.org>", "ann, ann@example.org", "ann, "},
        {"text not starting with the mailbox name", "> <ann@a.org>", "> <ann and ann@a.org", "> <ann and "},
        {"mailbox name found among many near misses", "<aaaaaaaaab@x.org>",
         std::string(1000, 'a') + "aaaaaaaaab tail", std::string(1000, 'a') + " tail"},
        {"mailbox name when the address is absent", "<ann@example.org>", "dear ann and ann", "dear  and ann"},
        {"capitals are not removed", "<ann@example.org>", "Dear Ann", "Dear Ann"},
        {"several recipients: the whole list", "<ann@a.org> <bob@b.org>", "ann@a.org> <bob@b.org", ""},
        {"several recipients: first mailbox name only", "<ann@a.org> <bob@b.org>", "bob and ann", "bob and "},
        {"no mailbox name: nothing removed", "<@a.org>", "x @a.org y", "x @a.org y"},
        {"no address at all", "ann", "ann", "ann"},
        {"empty recipient text", "", "ann", "ann"},
        {"blanks around the text", "  <ann@a.org>  ", "ann@a.org", ""},
    };
    for (const auto& c : cases) {
        Anonymizer anonymizer;
        anonymizer.SetRecipient(c.recipients);
        EXPECT_EQ(anonymizer.RemoveRecipient(c.line), c.expected) << c.name;
    }
}

TEST(AnonymizerTest, NotesTheLongestWebHost)
{
    struct Case {
        const char* name;
        Lines lines;
        const char* expected;
    };
    const Case cases[] = {
        {"www and port dropped", {"see http://www.example.com:8080/a?b"}, "example.com"},
        {"query cut", {"https://shop.example?x=1"}, "shop.example"},
        {"capital scheme not matched", {"HTTP://upper.example.com/", "Https://mixed.example.com"}, ""},
        {"longer host on a later line wins", {"http://a23456789012/", "x http://b23456789012345/"}, "b23456789012345"},
        {"equal length: the first stays", {"http://first.example/", "http://other.example/"}, "first.example"},
        {"one byte longer wins", {"http://abc.de/", "<a href=\"http://abcd.de\">"}, "abcd.de"},
        {"shorter later host ignored", {"http://long-host.example", "http://s.ex"}, "long-host.example"},
        {"only the first address of a line counts", {"http://a.b/ http://much-longer.example/"}, "a.b"},
        {"backslashes: the scheme becomes the host", {"https:\\\\evil.example\\x"}, "https"},
        {"no host", {"http://", "http:///path"}, ""},
        {"www. alone is dropped", {"http://www."}, ""},
        {"range in the pattern takes commas and '<'", {"http://a,b<c>d"}, "a,b<c"},
        {"scheme glued to a word still counts", {"xhttp://glued.example"}, "glued.example"},
        {"high bytes end the address", {"http://caf\xe9.example"}, "caf"},
    };
    for (const auto& c : cases) {
        Anonymizer anonymizer;
        for (const auto& line : c.lines) {
            // The longest host is carried from line to line, so the lines of one case have to go
            // through the same object.
            anonymizer.ScanUrlHost(line);
        }
        EXPECT_EQ(anonymizer.GetLongestHost(), c.expected) << c.name;
    }
}

// Lines whose host cannot beat the longest so far skip the engine; the
// hosts noted must be those the pattern gives on every line.
// The lines kept are the fingerprint's and never change; the longest host
// is looked for in the dropped lines too.
TEST(AnonymizerTest, DroppedLinesStillNameTheLongestWebHost)
{
    struct Case {
        const char* name;
        Lines raw;
        Lines kept;
        const char* host;
    };
    // In the first case "Buy at http:" contains a colon, so the only body line passes for an
    // unknown header field and is dropped. Its host still has to be noted, or a one-line mail
    // would yield none.
    const Case cases[] = {
        {"a one-line body read as a header field", {"Subject: deal", "Buy at http://spam-site.example/"},
         {"Subject: deal"}, "spam-site.example"},
        {"body lines with a colon before the first without one",
         {"Subject: deal", "", "Offer: http://a.example/", "Shop: https://www.much-longer.example/x", "thanks"},
         {"Subject: deal", "", "thanks"}, "much-longer.example"},
        {"a dropped header field and its folded line",
         {"List-Unsubscribe: <mailto:x@y.example>,", " <http://unsubscribe.sender.example/u>", "Subject: s", "",
          "thanks"},
         {"Subject: s", "", "thanks"}, "unsubscribe.sender.example"},
        {"kept lines still count", {"Subject: see http://subject-host.example/", "X-A: http://x.example/", "body"},
         {"Subject: see http://subject-host.example/", "body"}, "subject-host.example"},
    };
    for (const auto& c : cases) {
        Anonymizer anonymizer;
        EXPECT_EQ(anonymizer.Anonymize(c.raw, ""), c.kept) << c.name;
        EXPECT_EQ(anonymizer.GetLongestHost(), c.host) << c.name;
    }
}

TEST(AnonymizerTest, SkippingTheEngineNeverChangesTheLongestHost)
{
    // The pieces include characters that end the pattern, such as a quote, ">" and a high byte,
    // and pieces that make near misses, such as "HTTP" and single slashes.
    const std::vector<std::string> fragments = {"http", "https", "HTTP", ":", "//", "/", "\\", "www.", "ab",
                                             "c", ".", "?", " ", "\"", ">", "<", ",", "'", "\xe9", "\t", "-"};
    std::mt19937 random(99);
    for (int mail = 0; mail < 3000; ++mail) {
        Lines lines(1 + random() % 6);
        for (auto& line : lines) {
            // Half of the lines start with a real scheme; chance alone would seldom put one
            // together, and most mails would have no host to compare.
            if (random() % 2 == 0) {
                line = random() % 2 == 0 ? "http://" : "x https://";
            }
            const size_t count = random() % 12;
            for (size_t i = 0; i < count; ++i) {
                line += fragments[random() % fragments.size()];
            }
        }
        Anonymizer anonymizer;
        for (const auto& line : lines) {
            anonymizer.ScanUrlHost(line);
        }
        // Compares whole mails rather than single lines, since whether a line may be skipped
        // depends on the longest host found before it.
        ASSERT_EQ(anonymizer.GetLongestHost(), LiteralLongestHost(lines)) << testing::PrintToString(lines);
    }
}

TEST(AnonymizerTest, AnonymisesARealisticMultipartMail)
{
    const Lines raw = {
        "Received: from mx.example.org (mx.example.org [192.0.2.1])",
        "\tby gateway.example.net; Tue, 4 Jun 2024 10:00:00 +0000",
        "From: \"Sales\" <sales@shop.example.org>",
        "To: <john.doe@example.net>",
        "Subject: Offer for john.doe@example.net",
        "MIME-Version: 1.0",
        "Content-Type: multipart/alternative;",
        "\tboundary=\"=_Part_42\"; charset=us-ascii",
        "Message-ID: <abc@shop.example.org>",
        "",
        "--=_Part_42",
        "Content-Type: text/plain; charset=utf-8",
        "",
        "Dear john.doe,",
        "Visit http://www.shop.example.org:8080/deals?id=1 or write to help@shop.example.org today.",
        "--=_Part_42",
        "Content-Type: text/html",
        "",
        "<a href=\"https://shop.example.org/x\">John.Doe</a>",
        "--=_Part_42--",
    };
    // The subject loses the recipient although it is a header line. The first delimiter line has
    // no colon and opens the body, so the Content-Type lines after it stay as body text. The
    // body's greeting loses the mailbox name, while "John.Doe" stays because the match is
    // case-sensitive.
    const Lines expected = {
        "Subject: Offer for ",
        "MIME-Version: 1.0",
        "Content-Type: multipart/alternative;",
        "\tboundary=\"boundary1\"",
        "",
        "--boundary1",
        "Content-Type: text/plain; charset=utf-8",
        "",
        "Dear ,",
        "Visit http://www.shop.example.org:8080/deals?id=1 or write to  today.",
        "--boundary1",
        "Content-Type: text/html",
        "",
        "<a href=\"https://shop.example.org/x\">John.Doe</a>",
        "--boundary1--",
    };
    Anonymizer anonymizer;
    EXPECT_THAT(anonymizer.Anonymize(raw, "<john.doe@example.net>"), ElementsAreArray(expected));
    EXPECT_EQ(anonymizer.GetLongestHost(), "shop.example.org");
    EXPECT_EQ(anonymizer.GetVersion(), 101);
}

// Hostile mails: a line packed with addresses, a mail packed with boundaries,
// a recipient text built to match almost everywhere. Rescanning per address,
// per boundary or per near miss would grow with the square of the input.

std::string PackedAddresses(size_t count)
{
    std::string packed;
    for (size_t i = 0; i < count; ++i) {
        // Seven bytes with one address of six; the blank ends the domain, so neighbours do not
        // merge.
        packed += "a@b.cd ";
    }
    return packed;
}

TEST(AnonymizerTest, RemovingAddressesStaysLinear)
{
    // One blank per address is left, which proves that the removal really took place on the input
    // being measured.
    EXPECT_EQ(Anonymizer::RemoveAddresses(PackedAddresses(100000)), std::string(100000, ' '));
    // Building the input is measured along with the removal; it grows in step with n and so does
    // not hide a quadratic removal.
    const std::function<void(size_t)> work = [](size_t n) { Anonymizer::RemoveAddresses(PackedAddresses(n)); };
    EXPECT_LT(testsupport::GrowthFactor(work, 25000), testsupport::kLinearGrowthLimit);
}

// count boundary declarations, then as many closing lines naming the last
// thousand of them. Values of one width, none inside another.
Lines ManyBoundaries(int count)
{
    const auto value = [](int i) {
        const std::string digits = std::to_string(i);
        // Pads to six digits, so 42 becomes "b000042x". The number must not exceed 999999, or the
        // subtraction would wrap. With equal widths, byte order is also the order of declaration.
        return "b" + std::string(6 - digits.size(), '0') + digits + "x";
    };
    Lines raw = {"Subject: s", ""};
    for (int i = 0; i < count; ++i) {
        raw.push_back("boundary=\"" + value(i) + "\"");
    }
    for (int i = 0; i < count; ++i) {
        // Names the values that come last in byte order, so trying them one by one would pass at
        // least count - 1000 others on each line. The count must be 1000 or more, or the index
        // would be negative.
        raw.push_back("--" + value(i % 1000 + count - 1000) + "--");
    }
    return raw;
}

TEST(AnonymizerTest, RenamingManyBoundariesStaysLinear)
{
    const Lines raw = ManyBoundaries(20000);
    Anonymizer anonymizer;
    const Lines lines = anonymizer.Anonymize(raw, "");
    ASSERT_EQ(lines.size(), raw.size());
    EXPECT_EQ(lines[2], "boundary=\"boundary1\"");
    EXPECT_EQ(lines[20001], "boundary=\"boundary20000\"");
    // Two lines and 20000 declarations come first, so this is the first closing line. It names
    // value 19000, which was declared as number 19001 because the numbers start at 1.
    EXPECT_EQ(lines[20002], "--boundary19001--");
    EXPECT_EQ(lines.back(), "--boundary20000--");

    const std::function<void(size_t)> work = [](size_t n) {
        const Lines hostile = ManyBoundaries(static_cast<int>(n));
        Anonymizer().Anonymize(hostile, "");
    };
    EXPECT_LT(testsupport::GrowthFactor(work, 5000), testsupport::kLinearGrowthLimit);
}

TEST(AnonymizerTest, RemovingTheRecipientStaysLinear)
{
    const auto misses = [](size_t n) {
        Anonymizer anonymizer;
        // The name is n / 20 letters "a" and then a "b", so nearly every position in the text
        // matches a long way before it fails. For n = 4000000 that is 200000 letters per try, some
        // 760 billion comparisons if each position were tried afresh.
        anonymizer.SetRecipient("<" + std::string(n / 20, 'a') + "b@example.org>");
        const std::string text(n, 'a');
        // Nothing may be removed: neither the address nor the name can occur in a text without a
        // "b", so the search has to run to the end.
        return anonymizer.RemoveRecipient(text) == text;
    };
    EXPECT_TRUE(misses(4000000));
    const std::function<void(size_t)> work = [&misses](size_t n) { misses(n); };
    EXPECT_LT(testsupport::GrowthFactor(work, 1000000), testsupport::kLinearGrowthLimit);
}
