// The URI block lists of the real zarn program, for a client outside the
// site: they are asked the host of the links a reader follows, however the
// mail spells them, and what one mail costs and asks stays in proportion
// to its size, however long its link host.

#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/OutsideClientMail.h"
#include "tests/support/PythonScript.h"
#include "tests/support/TextFile.h"
#include "tests/support/WorkGrowth.h"

#include "database/DatabaseManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace uri_block_list_gateway_test {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;
using testsupport::OutsideClientMail;
using Lines = std::vector<std::string>;
using Names = std::vector<std::string>;

constexpr const char* kQueued = OutsideClientMail::kQueued;
constexpr const char* kRefused = OutsideClientMail::kRefused;
constexpr const char* kEnvelope = "env@outside.example";
// The seeded URI zone.
constexpr const char* kZone = ".uri.rbl.invalid";
// A listed link leaves no mark on the client: each mail is judged by its
// own links.
constexpr const char* kSettings = "use_rbl_to_vl=0\n";

Lines Mail(const std::string& type, const std::string& encoding, const Lines& body)
{
    Lines lines = {"From: a@sender.test", "Subject: offer", "MIME-Version: 1.0", "Content-Type: " + type};
    if (!encoding.empty()) {
        lines.push_back("Content-Transfer-Encoding: " + encoding);
    }
    lines.emplace_back("");
    lines.insert(lines.end(), body.begin(), body.end());
    return lines;
}

Lines Plain(const Lines& body)
{
    return Mail("text/plain; charset=us-ascii", "", body);
}

std::string Base64(const std::string& bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t at = 0; at < bytes.size(); at += 3) {
        const size_t count = std::min<size_t>(3, bytes.size() - at);
        uint32_t group = 0;
        for (size_t i = 0; i < 3; ++i) {
            group = (group << 8) | (i < count ? static_cast<unsigned char>(bytes[at + i]) : 0U);
        }
        for (size_t i = 0; i < 4; ++i) {
            text += i <= count ? kAlphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
        }
    }
    return text;
}

// The names the program asked of the URI zone since the first of them,
// without the zone.
Names AskedOfTheZone(Gateway& gateway, size_t from)
{
    Names names;
    const auto questions = gateway.DNS().Questions();
    for (size_t index = from; index < questions.size(); ++index) {
        const std::string& name = questions[index].name;
        if (name.ends_with(kZone)) {
            names.push_back(name.substr(0, name.size() - std::string(kZone).size()));
        }
    }
    return names;
}

struct LinkCase {
    const char* name;  // also the mail's file name for Python: no dot
    Lines mail;        // links to the listed host
    Lines control;     // the same links to a host no list names
    const char* asked;
    const char* controlAsked;
    bool python;  // the body is encoded: Python's reader shows the link too
};

// Each spelling of a link a sender can give, against a listed host: the
// mail is refused and the listed host asked; the control, whose link
// leads elsewhere, is delivered without asking it.
TEST(URIBlockListGatewayTest, TheListsAreAskedTheHostOfTheLinksAReaderShows)
{
    constexpr const char* kListed = "spam-site.example";
    constexpr const char* kFine = "fine-site.example";
    constexpr const char* kListedIdn = "xn--spam-bcher-feb.example";
    const std::string minified =
        "<html><body><p>Offers: <a href=\"http://a.example/\">one</a> <a href=\"http://spam-site.example/x\">two</a>"
        "</p></body></html>";
    const std::string minifiedControl =
        "<html><body><p>Offers: <a href=\"http://a.example/\">one</a> <a href=\"http://fine-site.example/x\">two</a>"
        "</p></body></html>";
    const LinkCase cases[] = {
        {"qp_dot", Mail("text/plain; charset=us-ascii", "quoted-printable", {"see http://spam-site=2Eexample/buy now"}),
         Mail("text/plain; charset=us-ascii", "quoted-printable", {"see http://fine-site=2Eexample/buy now"}), kListed,
         kFine, true},
        {"qp_soft_break_in_host",
         Mail("text/plain; charset=us-ascii", "quoted-printable", {"see http://spam-si=", "te.example/buy now"}),
         Mail("text/plain; charset=us-ascii", "quoted-printable", {"see http://fine-si=", "te.example/buy now"}),
         kListed, kFine, true},
        {"html_reference",
         Mail("text/html; charset=us-ascii", "",
              {"<p>see <a href=\"http://spam-site&#46;example/\">"
               "here</a></p>"}),
         Mail("text/html; charset=us-ascii", "", {"<p>see <a href=\"http://fine-site&#46;example/\">here</a></p>"}),
         kListed, kFine, true},
        {"longer_host_second_on_its_line", Plain({"see http://a.example/ or http://www.spam-site.example/x now"}),
         Plain({"see http://a.example/ or http://www.fine-site.example/x now"}), kListed, kFine, false},
        {"minified_html_in_base64", Mail("text/html; charset=us-ascii", "base64", {Base64(minified)}),
         Mail("text/html; charset=us-ascii", "base64", {Base64(minifiedControl)}), kListed, kFine, true},
        {"user_information", Plain({"see http://user@spam-site.example/ now"}),
         Plain({"see http://user@fine-site.example/ now"}), kListed, kFine, false},
        {"host_like_user_and_password", Plain({"see http://fine-site.example:pw@spam-site.example/ now"}),
         Plain({"see http://spam-site.example:pw@fine-site.example/ now"}), kListed, kFine, false},
        {"capitals", Plain({"see HTTP://SPAM-SITE.EXAMPLE/ now"}), Plain({"see HTTP://FINE-SITE.EXAMPLE/ now"}),
         kListed, kFine, false},
        {"root_dot", Plain({"see http://spam-site.example./x now"}), Plain({"see http://fine-site.example./x now"}),
         kListed, kFine, false},
        {"idn_as_a_label",
         Mail("text/plain; charset=utf-8", "8bit",
              {"see http://spam-b\xC3\xBC"
               "cher.example/ now"}),
         Mail("text/plain; charset=utf-8", "8bit",
              {"see http://fine-b\xC3\xBC"
               "cher.example/ now"}),
         kListedIdn, "xn--fine-bcher-feb.example", false},
        {"percent_encoded", Plain({"see http://spam%2Dsite.example/ now"}),
         Plain({"see http://fine%2Dsite.example/ now"}), kListed, kFine, false},
    };
    FakeSMTPServer mta;
    Gateway gateway;
    ASSERT_TRUE(gateway.Start(mta.Port(), OutsideClientMail::Setup(kSettings))) << gateway.Failure();
    gateway.DNS().AddA(std::string(kListed) + kZone, "127.0.0.2");
    gateway.DNS().AddA(std::string(kListedIdn) + kZone, "127.0.0.2");
    std::map<std::string, std::string> files;
    const auto addFile = [&files](const std::string& name, const Lines& lines) {
        for (const std::string& line : lines) {
            files[name] += line + "\r\n";
        }
        // A link to the listed host, as a reader shows it.
        files[name + ".rule"] =
            "body\nregex\n(?i)https?:[/\\\\]+([^/\\s]*@)?(spam-site\\.|spam-b\xC3\xBC"
            "cher\\.)";
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        size_t from = gateway.DNS().Questions().size();
        EXPECT_EQ(OutsideClientMail::Send(gateway, kEnvelope, c.mail), kRefused);
        EXPECT_THAT(OutsideClientMail::LastTrackRow(gateway, "track_description"), HasSubstr("RBL(uri.rbl.invalid)"));
        EXPECT_THAT(AskedOfTheZone(gateway, from), Contains(c.asked));

        SCOPED_TRACE("control");
        from = gateway.DNS().Questions().size();
        EXPECT_EQ(OutsideClientMail::Send(gateway, kEnvelope, c.control), kQueued);
        const Names asked = AskedOfTheZone(gateway, from);
        EXPECT_THAT(asked, Contains(c.controlAsked));
        EXPECT_THAT(asked, Not(Contains(c.asked)));
        if (c.python) {
            addFile(c.name, c.mail);
            addFile(std::string(c.name) + "_control", c.control);
        }
    }
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    const std::string text = testsupport::RunPythonOnMails(ZARN_READER_VERDICT_SCRIPT, files);
    std::map<std::string, std::string> python;
    std::istringstream lines(text);
    for (std::string name, verdict; lines >> name >> verdict;) {
        python[name] = verdict;
    }
    for (const LinkCase& c : cases) {
        if (c.python) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(python[c.name], "match");
            EXPECT_EQ(python[std::string(c.name) + "_control"], "miss");
        }
    }
}

// kB of a field of the process's status ("VmRSS", or "VmHWM", its peak).
long StatusKb(pid_t pid, const std::string& field)
{
    for (const std::string& line : testsupport::ReadLines("/proc/" + std::to_string(pid) + "/status")) {
        if (line.starts_with(field + ":")) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// The processor time the process has spent, user and system, in clock
// ticks: work done, which a busy machine does not inflate as it does the
// time waited.
long ProcessorTicks(pid_t pid)
{
    const std::string stat = testsupport::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The fields after the command's closing parenthesis, from the state on.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long user = 0;
    long system = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) {
            user = std::stol(field);
        } else if (number == 15) {
            system = std::stol(field);
        }
    }
    return user + system;
}

// A link host made long with labels in front of a listed one, under three
// URI zones: a mail asks each zone the same few names whatever the
// length, and costs memory and processor time in proportion to it.
TEST(URIBlockListGatewayTest, AMailsLinkHostCostsWhatItsLengthDoes)
{
    constexpr size_t kSmallHost = 16 * 1024;
    constexpr size_t kMails = 3;
    // Well above what judging these mails holds at its peak (some 300
    // bytes a host byte under the sanitizers, which hold freed memory a
    // while), well below what a host copied for each of its parents holds.
    constexpr long kPeakBytesPerHostByte = 512;
    constexpr long kFixedPeakKb = 32 * 1024;
    const std::string listed = "spam-site.example";
    const std::vector<std::string> zones = {"uri.rbl.invalid", "uri2.rbl.invalid", "uri3.rbl.invalid"};
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup = OutsideClientMail::Setup(kSettings);
    setup.seed = [] {
        DatabaseManager().Execute(
            "insert into rbl_list (group_id, value, type, active) values "
            "(5, 'uri2.rbl.invalid', 1, 1), (5, 'uri3.rbl.invalid', 1, 1);");
    };
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    // Only the last zone lists the host: every zone is asked.
    gateway.DNS().AddA(listed + ".uri3.rbl.invalid", "127.0.0.2");
    const auto send = [&gateway](const std::string& host) {
        return OutsideClientMail::Send(gateway, kEnvelope, Plain({"see http://" + host + "/x now"}));
    };
    const auto hostOf = [&listed](size_t bytes) {
        std::string host;
        while (host.size() + listed.size() < bytes) {
            host += "a.";
        }
        return host + listed;
    };
    // The threads and caches a mail needs exist before the idle size is read.
    ASSERT_EQ(send(hostOf(64)), kRefused);
    const pid_t pid = gateway.ProcessId();
    const long idle = StatusKb(pid, "VmRSS");
    ASSERT_GT(idle, 0);

    struct Cost {
        long peakKb;
        long ticks;
        Names asked;
    };
    std::vector<Cost> costs;
    for (const size_t bytes : {kSmallHost, 4 * kSmallHost}) {
        SCOPED_TRACE(bytes);
        const std::string host = hostOf(bytes);
        const size_t from = gateway.DNS().Questions().size();
        const long ticks = ProcessorTicks(pid);
        for (size_t mail = 0; mail < kMails; ++mail) {
            ASSERT_EQ(send(host), kRefused);
        }
        Cost cost{StatusKb(pid, "VmHWM") - idle, ProcessorTicks(pid) - ticks, {}};
        const auto questions = gateway.DNS().Questions();
        for (size_t index = from; index < questions.size(); ++index) {
            const std::string& name = questions[index].name;
            for (const std::string& zone : zones) {
                if (!name.ends_with("." + zone)) {
                    continue;  // the client's address, the sender's SPF
                }
                // A parent of the host (whole labels), in a name DNS carries.
                const std::string parent = name.substr(0, name.size() - zone.size() - 1);
                EXPECT_LE(name.size(), 253u) << name;
                EXPECT_TRUE(host.ends_with("." + parent)) << name;
                cost.asked.push_back(name);
            }
        }
        EXPECT_THAT(cost.asked, Contains(listed + ".uri3.rbl.invalid"));
        // Checked before a larger host is sent: a host that costs its
        // square would take many times the memory there.
        ASSERT_LT(cost.peakKb, kFixedPeakKb + kPeakBytesPerHostByte * static_cast<long>(bytes) / 1024)
            << "kB above the idle " << idle << " kB";
        costs.push_back(cost);
    }
    // The questions of a mail do not grow with its host.
    EXPECT_EQ(costs[1].asked.size(), costs[0].asked.size());
    const double growth = static_cast<double>(costs[1].ticks) / static_cast<double>(std::max(costs[0].ticks, 1L));
    EXPECT_LT(growth, testsupport::kLinearGrowthLimit) << costs[1].ticks << " ticks against " << costs[0].ticks;
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
}

}  // namespace
}  // namespace uri_block_list_gateway_test
