// What the lists and filters of the real zarn program meet is what a mail
// reader shows: a quoted local part whose content is a dot-atom is that
// dot-atom, the sender is the first mailbox a reader shows (the envelope
// where it has no usable address), every From field of a mail with several
// counts for the black list and none white-lists it, the header ends at a
// line that is no field, and the subject keeps every character a reader
// shows. Each row has a control that differs in the one point the row
// tests.

#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/OutsideClientMail.h"
#include "tests/support/PythonScript.h"

#include "database/DatabaseManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace reader_form_test {
namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;
using testsupport::OutsideClientMail;

constexpr const char* kQueued = OutsideClientMail::kQueued;
constexpr const char* kRefused = OutsideClientMail::kRefused;
constexpr const char* kEnvelope = "env@outside.example";
constexpr const char* kRecipient = OutsideClientMail::kRecipient;

struct Mail {
    std::string envelope = kEnvelope;
    std::string recipient = kRecipient;
    std::vector<std::string> header;
};

// One session with one mail of a one-line body; the reply to its end.
std::string Send(const Gateway& gateway, const Mail& mail)
{
    std::vector<std::string> lines = mail.header;
    lines.emplace_back("");
    lines.emplace_back("text");
    return OutsideClientMail::Send(gateway, mail.envelope, lines, mail.recipient);
}

std::string LastTrackRow(const Gateway& gateway, const std::string& columns)
{
    return OutsideClientMail::LastTrackRow(gateway, columns);
}

// Custom black filters of the From and To types (text search).
void SeedRules()
{
    DatabaseManager().Execute(
        "insert into filter_black_listing (email_header_type_id, search_type_id, description, value) values "
        "(2, 1, 'from rule', 'rule@d.test'), (3, 1, 'to rule', 'mark@local.test');");
}

struct Case {
    const char* name;
    Mail mail;
    const char* reason;  // a part of the track row's reason; "" for none expected
    bool refused;
    Mail control;
    bool controlRefused;
};

TEST(ReaderFormTest, ListsAndFiltersMeetTheMailboxAReaderShows)
{
    const std::vector<std::string> plainFrom = {"From: other@ok.test", "Subject: s"};
    const Case cases[] = {
        // A quoted local part that holds a dot-atom is the dot-atom.
        {"quoted envelope", {"\"a\"@d.test", kRecipient, plainFrom}, "Black Listing From (S)", true,
         {"\"b\"@d.test", kRecipient, plainFrom}, false},
        {"quoted header", {kEnvelope, kRecipient, {"From: \"a\"@d.test"}}, "Black Listing From (H)", true,
         {kEnvelope, kRecipient, {"From: \"b\"@d.test"}}, false},
        {"quoted in angle brackets", {kEnvelope, kRecipient, {"From: Name <\"a\"@d.test>"}}, "Black Listing From (H)",
         true, {kEnvelope, kRecipient, {"From: Name <\"a b\"@d.test>"}}, false},
        {"quoted words", {kEnvelope, kRecipient, {"From: \"a\".\"x\"@d.test"}}, "Black Listing From (H)", true,
         {kEnvelope, kRecipient, {"From: \"a\".\"y\"@d.test"}}, false},
        {"quoted white-listed", {kEnvelope, kRecipient, {"From: \"x\"@plain.test"}}, "White Listing (H)", false,
         {kEnvelope, kRecipient, {"From: \"x y\"@plain.test"}}, false},
        {"custom From rule, envelope", {"\"rule\"@d.test", kRecipient, plainFrom}, "Custom Filter", true,
         {"\"rulex\"@d.test", kRecipient, plainFrom}, false},
        {"custom From rule, header", {kEnvelope, kRecipient, {"From: Name <\"rule\"@d.test>"}}, "Custom Filter", true,
         {kEnvelope, kRecipient, {"From: Name <\"rule x\"@d.test>"}}, false},
        {"custom To rule", {kEnvelope, "\"mark\"@local.test", plainFrom}, "Custom Filter", true,
         {kEnvelope, "\"marky\"@local.test", plainFrom}, false},
        {"spam pass-through recipient", {kEnvelope, "\"pass\"@local.test", {"From: a@d.test"}},
         "Pass Through", false, {kEnvelope, "\"passy\"@local.test", {"From: a@d.test"}}, true},
        // The first mailbox a reader shows, never a later one.
        {"malformed first, black", {kEnvelope, kRecipient, {"From: Sender <a..b@evil3.test>, Other <x@plain.test>"}},
         "Black Listing From (H)", true,
         {kEnvelope, kRecipient, {"From: Sender <a.b@ok3.test>, Other <x@plain.test>"}}, false},
        {"malformed first, later black", {kEnvelope, kRecipient, {"From: Sender <a..b@ok3.test>, Other <a@d.test>"}},
         "", false, {kEnvelope, kRecipient, {"From: Other <a@d.test>"}}, true},
        {"no usable first, envelope black", {"spam@evil3.test", kRecipient, {"From: a@b@c.test, x@plain.test"}},
         "Black Listing From (S)", true, {"spam@evil3.test", kRecipient, {"From: x@plain.test"}}, false},
        // Several From fields: a black-listed one refuses, none white-lists.
        {"two From fields, second black", {kEnvelope, kRecipient, {"From : x@plain.test", "From: Name <a@d.test>"}},
         "Black Listing From (H)", true,
         {kEnvelope, kRecipient, {"From : x@plain.test", "From: Name <c@d.test>"}}, false},
        {"two From fields, first white", {"spam@evil3.test", kRecipient, {"From: x@plain.test", "From: y@ok.test"}},
         "Black Listing From (S)", true, {"spam@evil3.test", kRecipient, {"From: x@plain.test"}}, false},
        // The header ends at a line that is no field, for the From field
        // as for the Subject: the envelope sender stands in.
        {"From after a line that is no field",
         {kEnvelope, kRecipient, {"From: x@plain.test", "no field here", "From: a@d.test"}}, "White Listing (H)",
         false, {kEnvelope, kRecipient, {"From: x@plain.test", "X-No: field", "From: a@d.test"}}, true},
        {"no From before a line that is no field",
         {kEnvelope, kRecipient, {"X-A: 1", "no field here", "From: a@d.test"}}, "", false,
         {kEnvelope, kRecipient, {"X-A: 1", "X-B: field", "From: a@d.test"}}, true},
    };
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup = OutsideClientMail::Setup("use_spam_pass_through=1\nspam_pass_through=pass@local.test\n");
    setup.blackListed = {"a@d.test", "a.x@d.test", "*@evil3.test"};
    setup.whiteListed = {"x@plain.test"};
    setup.seed = SeedRules;
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Send(gateway, c.mail), c.refused ? kRefused : kQueued);
        const std::string row = LastTrackRow(gateway, "status_id || '|' || track_description");
        EXPECT_EQ(row.substr(0, 2), c.refused ? "1|" : "0|");
        if (*c.reason != '\0') {
            EXPECT_THAT(row, HasSubstr(c.reason));
        } else {
            EXPECT_THAT(row, Not(HasSubstr("Listing")));
        }
        SCOPED_TRACE("control");
        EXPECT_EQ(Send(gateway, c.control), c.controlRefused ? kRefused : kQueued);
        if (!c.controlRefused && *c.reason != '\0') {
            EXPECT_THAT(LastTrackRow(gateway, "track_description"), Not(HasSubstr(c.reason)));
        }
    }
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
}

// The subject the rows record (and the filters read) is the one a reader
// shows: every character kept, one beyond U+FFFF as one numeric entity;
// Base64 read to its padding, which makes no NUL (one the sender encoded
// is kept as a raw one is); nothing after a line that is no field. The
// mail goes on as it came.
TEST(ReaderFormTest, TheSubjectKeepsWhatAReaderShows)
{
    struct SubjectCase {
        std::vector<std::string> header;
        std::string subject;
    };
    const SubjectCase cases[] = {
        {{"Subject: Sale!"}, "Sale!"},
        {{"Subject: =?utf-8?B?8J+YgCBTYWxlIQ==?="}, "&#128512; Sale!"},
        {{"Subject: =?utf-8?q?=F0=9F=98=80_Sale!?="}, "&#128512; Sale!"},
        {{"Subject: \xF0\x9F\x98\x80 Sale!"}, "&#128512; Sale!"},
        {{"Content-Type: text/plain; charset=utf-8", "Subject: \xF0\x9F\x98\x80 Sale!"}, "&#128512; Sale!"},
        {{"Subject: =?utf-8?B?YWJj====?="}, "abc"},
        {{"Subject: =?utf-8?B?YWJj?="}, "abc"},
        {{"Subject: =?utf-8?B?YQ?="}, "a"},
        {{"Subject: =?utf-8?B?YQ==?="}, "a"},
        {{"Subject: =?utf-8?B?AA==?=x"}, "&#0;x"},
        {{"X-A: 1", "no field here", "Subject: late"}, "none"},
        {{"X-A: 1", "X-B: field", "Subject: late"}, "late"},
    };
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup = OutsideClientMail::Setup();
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    for (const SubjectCase& c : cases) {
        SCOPED_TRACE(c.header.back());
        Mail mail;
        mail.header = {"From: a@sender.test"};
        mail.header.insert(mail.header.end(), c.header.begin(), c.header.end());
        const size_t before = mta.ReceivedMails().size();
        EXPECT_EQ(Send(gateway, mail), kQueued);
        EXPECT_EQ(LastTrackRow(gateway, "email_subject"), c.subject);
        const auto mails = mta.ReceivedMails();
        ASSERT_EQ(mails.size(), before + 1);
        EXPECT_THAT(mails.back().data, HasSubstr(c.header.back() + "\r\n"));
    }
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
}

// Each rule of a row and what it meets: a subject or body rule, a text or
// a regular expression.
struct Rule {
    int field;   // 1 all fields, 4 subject, 5 header fields, 6 body
    int search;  // 1 text, 2 regular expression
    const char* value;
};

struct RuleCase {
    const char* name;
    Rule rule;
    std::vector<std::string> mail;  // header, empty line, body
    bool refused;
    std::vector<std::string> control;
    bool python;  // Python's reader finds what the program finds, in both
};

std::vector<std::string> SubjectMail(const std::string& subject)
{
    return {"From: a@sender.test", subject, "", "text"};
}

std::vector<std::string> BodyMail(const std::string& type, const std::string& encoding,
                                  const std::vector<std::string>& body)
{
    std::vector<std::string> lines = {"From: a@sender.test", "Subject: s", "MIME-Version: 1.0",
                                      "Content-Type: " + type};
    if (!encoding.empty()) {
        lines.push_back("Content-Transfer-Encoding: " + encoding);
    }
    lines.emplace_back("");
    lines.insert(lines.end(), body.begin(), body.end());
    return lines;
}

// What a rule finds in each mail as Python's email package shows it
// (reader_verdict.py): mail name -> "match" or "miss".
std::map<std::string, std::string> ReadWithPython(const std::map<std::string, std::string>& files)
{
    const std::string text = testsupport::RunPythonOnMails(ZARN_READER_VERDICT_SCRIPT, files);
    std::map<std::string, std::string> verdicts;
    std::istringstream lines(text);
    std::string name;
    std::string verdict;
    while (lines >> name >> verdict) {
        verdicts[name] = verdict;
    }
    return verdicts;
}

// The field a rule of this header type searches, as reader_verdict.py
// names it.
const char* FieldName(int field)
{
    switch (field) {
    case 1: return "all";
    case 4: return "subject";
    case 5: return "header";
    default: return "body";
    }
}

// Each row's mail, then its control, through the real program with every
// row's rule stored; then Python's reader (reader_verdict.py) beside each
// verdict.
template <size_t N>
void ExpectVerdictsBesidePython(const RuleCase (&cases)[N])
{
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup = OutsideClientMail::Setup();
    setup.seed = [&cases] {
        int number = 0;
        std::set<std::string> values;
        for (const RuleCase& c : cases) {
            if (!values.insert(c.rule.value).second) {
                continue;  // rows share it
            }
            DatabaseManager().Execute(
                "insert into filter_black_listing (email_header_type_id, search_type_id, description, value) values (" +
                std::to_string(c.rule.field) + ", " + std::to_string(c.rule.search) + ", 'rule " +
                std::to_string(++number) + "', '" + c.rule.value + "');");
        }
    };
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    std::map<std::string, std::string> files;
    const auto addFile = [&files](const std::string& name, const RuleCase& c, const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            files[name] += line + "\r\n";
        }
        files[name + ".rule"] = std::string(FieldName(c.rule.field)) + "\n" + (c.rule.search == 1 ? "text" : "regex") +
                                "\n" + c.rule.value;
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OutsideClientMail::Send(gateway, kEnvelope, c.mail), c.refused ? kRefused : kQueued);
        EXPECT_EQ(LastTrackRow(gateway, "track_description").find("Custom Filter") != std::string::npos, c.refused);
        EXPECT_EQ(OutsideClientMail::Send(gateway, kEnvelope, c.control), c.refused ? kQueued : kRefused)
            << "control";
        addFile(c.name, c, c.mail);
        addFile(std::string(c.name) + "_control", c, c.control);
    }
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    const std::map<std::string, std::string> python = ReadWithPython(files);
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(python.count(c.name), 1U);
        ASSERT_EQ(python.count(std::string(c.name) + "_control"), 1U);
        EXPECT_EQ(python.at(c.name) == "match", c.refused == c.python);
        EXPECT_EQ(python.at(std::string(c.name) + "_control") == "match", !c.refused);
    }
}

// Custom rules meet the characters a reader shows: adjacent encoded words of
// one charset are decoded together (a character split over two of them is
// one character: Q, B, mixed, folded; not across charsets), regular
// expressions match characters (classes, ".", alternations, literal text)
// in the subject and in quoted-printable, Base64 and HTML bodies, "&#150;"
// is the dash a browser shows, and a pattern of ASCII alone still finds
// what it found when patterns matched bytes. Each row has a control, and
// Python's reader beside it.
TEST(ReaderFormTest, RulesMeetTheCharactersAReaderShows)
{
    const Rule kale = {4, 1, "Gr\xC3\xBCnkohl"};
    const Rule grin = {4, 1, "\xF0\x9F\x98\x80"};
    const RuleCase cases[] = {
        {"q_split_letter", kale, SubjectMail("Subject: =?utf-8?q?Gr=C3?= =?utf-8?q?=BCnkohl?="), true,
         SubjectMail("Subject: =?utf-8?q?Gr=C3?= =?utf-8?q?=A4nkohl?="), true},
        {"mixed_split_letter", kale, SubjectMail("Subject: =?utf-8?q?Gr=C3?= =?UTF-8?b?vG5rb2hs?="), true,
         SubjectMail("Subject: =?utf-8?q?Gr=C3?= =?UTF-8?b?pG5rb2hs?="), true},
        {"folded_split_letter", kale, {"From: a@sender.test", "Subject: =?utf-8?q?Gr=C3?=", " =?utf-8?q?=BCnkohl?=", "",
                                       "text"},
         true, {"From: a@sender.test", "Subject: =?utf-8?q?Gr=C3?=", " x =?utf-8?q?=BCnkohl?=", "", "text"}, true},
        {"across_charsets", kale, SubjectMail("Subject: =?utf-8?q?Gr=C3?= =?iso-8859-1?q?=BCnkohl?="), false,
         SubjectMail("Subject: =?iso-8859-1?q?Gr=FCnkohl?="), true},
        {"b_split_emoji", grin, SubjectMail("Subject: =?utf-8?b?8A==?= =?utf-8?b?n5iA?="), true,
         SubjectMail("Subject: =?utf-8?b?8A==?= =?utf-8?b?n5iB?="), true},
        {"q_split_emoji", grin, SubjectMail("Subject: =?utf-8?q?=F0=9F?= =?utf-8?q?=98=80?="), true,
         SubjectMail("Subject: =?utf-8?q?=F0=9F?= =?utf-8?q?=98=81?="), true},
        {"subject_class", {4, 2, "Sp[\xC3\xA4" "a]tzle"}, SubjectMail("Subject: =?utf-8?q?Sp=C3=A4tzle?="), true,
         SubjectMail("Subject: =?utf-8?q?Sp=C3=B6tzle?="), true},
        {"subject_literal", {4, 2, "K\xC3\xA4sesp\xC3\xA4tzle$"}, SubjectMail("Subject: K\xC3\xA4sesp\xC3\xA4tzle"),
         true, SubjectMail("Subject: Kasespatzle"), true},
        {"qp_dot", {6, 2, "Kr.ger"}, BodyMail("text/plain; charset=utf-8", "quoted-printable", {"Kr=C3=BCger"}),
         true, BodyMail("text/plain; charset=utf-8", "quoted-printable", {"Kr=C3=BC=C3=BCger"}), true},
        {"base64_alternation", {6, 2, "(Rotkohl|Wei(\xC3\x9F|ss)wurst)"},
         BodyMail("text/plain; charset=utf-8", "base64", {"V2Vpw593dXJzdA0K"}), true,
         BodyMail("text/plain; charset=utf-8", "base64", {"V2Vpend1cnN0DQo="}), true},
        {"html_class", {6, 2, "Br[\xC3\xA4" "e]tzel"},
         BodyMail("text/html; charset=utf-8", "", {"<p>Br&auml;tzel</p>"}), true,
         BodyMail("text/html; charset=utf-8", "", {"<p>Br&ouml;tzel</p>"}), true},
        {"html_windows_1252", {6, 1, "x\xE2\x80\x93y"}, BodyMail("text/html; charset=utf-8", "", {"<p>x&#150;y</p>"}),
         true, BodyMail("text/html; charset=utf-8", "", {"<p>x&#151;y</p>"}), true},
        // Two dots once met the two bytes of one character; they still do.
        {"ascii_pattern_on_bytes", {6, 2, "q..z"}, BodyMail("text/plain; charset=utf-8", "8bit", {"q\xC3\xBCz"}),
         true, BodyMail("text/plain; charset=utf-8", "8bit", {"qz"}), false},
    };
    ExpectVerdictsBesidePython(cases);
}

// What this reader shows is what every rule meets: an "All fields" rule
// the header and body as read too (quoted-printable, Base64, an encoded
// subject, HTML); an encoded word's charset with an RFC 2231 language, a
// word left open before one that is whole, "utf8" beside "utf-8"; "\w" and
// "\b" with letters past ASCII; character references only in HTML parts,
// a high surrogate's reference paired only with a reference. Each row has
// a control, and Python's reader beside it.
TEST(ReaderFormTest, RulesMeetTheMailAsAReaderShowsIt)
{
    const Rule heat = {1, 1, "W\xC3\xA4rmepumpe"};
    const Rule summer = {4, 1, "\xC3\xA9t\xC3\xA9"};
    const std::string utf8 = "text/plain; charset=utf-8";
    const RuleCase cases[] = {
        {"all_8bit", heat, BodyMail(utf8, "8bit", {"Neue W\xC3\xA4rmepumpe"}), true,
         BodyMail(utf8, "8bit", {"Neue W\xC3\xB6rmepumpe"}), true},
        {"all_quoted_printable", heat, BodyMail(utf8, "quoted-printable", {"Neue W=C3=A4rmepumpe"}), true,
         BodyMail(utf8, "quoted-printable", {"Neue W=C3=B6rmepumpe"}), true},
        {"all_base64", heat, BodyMail(utf8, "base64", {"TmV1ZSBXw6RybWVwdW1wZQ0K"}), true,
         BodyMail(utf8, "base64", {"TmV1ZSBXw7ZybWVwdW1wZQ0K"}), true},
        {"all_encoded_subject", heat, SubjectMail("Subject: =?utf-8?Q?W=C3=A4rmepumpe?="), true,
         SubjectMail("Subject: =?utf-8?Q?W=C3=B6rmepumpe?="), true},
        {"all_html", heat, BodyMail("text/html; charset=utf-8", "", {"<p>W&auml;rmepumpe</p>"}), true,
         BodyMail("text/html; charset=utf-8", "", {"<p>W&amp;auml;rmepumpe</p>"}), true},
        {"all_regex_base64", {1, 2, "K[\xC3\xA4" "a]ltemittel"}, BodyMail(utf8, "base64", {"S8OkbHRlbWl0dGVsDQo="}),
         true, BodyMail(utf8, "base64", {"S2lsdGVtaXR0ZWwNCg=="}), true},
        {"language_q", summer, SubjectMail("Subject: =?utf-8*en?q?=C3=A9t=C3=A9?="), true,
         SubjectMail("Subject: =?utf-8*en?q?=C3=A9t=C3=A8?="), true},
        {"language_b_upper_case", summer, SubjectMail("Subject: =?UTF-8*EN?B?w6l0w6k=?="), true,
         SubjectMail("Subject: =?UTF-8*EN?B?w6l0w6g=?="), true},
        {"language_on_the_first_word", summer, SubjectMail("Subject: =?utf-8*en?q?Re:?= =?utf-8?q?=C3=A9t=C3=A9?="),
         true, SubjectMail("Subject: =?utf-8*en?q?Re:?= =?utf-8?q?=C3=A9t=C3=A8?="), true},
        {"open_word_then_a_word", summer, SubjectMail("Subject: =?utf-8?q?open =?utf-8?q?=C3=A9t=C3=A9?="), true,
         SubjectMail("Subject: =?utf-8?q?open =?utf-8?q?=C3=A9t=C3=A8?="), true},
        {"open_word_a_fold_then_a_word", summer,
         {"From: a@sender.test", "Subject: =?utf-8?q?open", " =?utf-8?q?=C3=A9t=C3=A9?=", "", "text"}, true,
         {"From: a@sender.test", "Subject: =?utf-8?q?open", " =?utf-8?q?=C3=A9t=C3=A8?=", "", "text"}, true},
        {"utf8_beside_utf_8", summer, SubjectMail("Subject: =?utf-8?q?=C3?= =?utf8?q?=A9t=C3=A9?="), true,
         SubjectMail("Subject: =?utf-8?q?=C3?= =?latin1?q?=A9t=C3=A9?="), true},
        {"word_letter", {6, 2, "Gem\\wse"}, BodyMail(utf8, "8bit", {"frisches Gem\xC3\xBCse"}), true,
         BodyMail(utf8, "8bit", {"frisches Gem-se"}), true},
        {"word_boundary", {6, 2, "\\b\xC3\xBCrbis"}, BodyMail(utf8, "8bit", {"Frischer K\xC3\xBCrbis"}), false,
         BodyMail(utf8, "8bit", {"Frischer \xC3\xBCrbis"}), true},
        // A pattern of ASCII alone still finds what it found on bytes,
        // where a byte of "ö" was no letter.
        {"ascii_boundary_on_bytes", {6, 2, "\\btchen\\b"}, BodyMail(utf8, "8bit", {"Frische Br\xC3\xB6tchen"}), true,
         BodyMail(utf8, "8bit", {"Frische Brtchen"}), false},
        {"plain_reference", {6, 1, "Kn\xC3\xB6" "del"}, BodyMail(utf8, "8bit", {"Kn&ouml;del"}), false,
         BodyMail(utf8, "8bit", {"Kn\xC3\xB6" "del"}), true},
        {"header_reference", {5, 1, "Z\xC3\xBCrichsee"},
         {"From: a@sender.test", "Subject: s", "X-Ort: Z&uuml;richsee", "", "text"}, false,
         {"From: a@sender.test", "Subject: s", "X-Ort: =?utf-8?q?Z=C3=BCrichsee?=", "", "text"}, true},
        {"html_reference", {6, 1, "K\xC3\xB6ln"}, BodyMail("text/html; charset=utf-8", "", {"<p>K&ouml;ln</p>"}), true,
         BodyMail("text/html; charset=utf-8", "", {"<p>K&amp;ouml;ln</p>"}), true},
        {"surrogate_before_no_reference", {6, 1, "Z#56832"},
         BodyMail("text/html; charset=utf-8", "", {"<p>see &#55357;Z#56832; here</p>"}), true,
         BodyMail("text/html; charset=utf-8", "", {"<p>see &#55357;Y#56832; here</p>"}), true},
    };
    ExpectVerdictsBesidePython(cases);
}

}  // namespace
}  // namespace reader_form_test
