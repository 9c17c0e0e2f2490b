// The verdict fields of delivered mail, through the real program, read back
// by Python's email package (verdict_fields.py), an independent reader:
// each field shows its value whole, however long and whatever characters it
// holds, while no line of the mail passes 998 bytes, no fold line is blanks
// alone, and the log says which values went as encoded words.

#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/OutsideClientMail.h"
#include "tests/support/PythonScript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::OutsideClientMail;

constexpr const char* kQueued = OutsideClientMail::kQueued;
constexpr const char* kHeaderFrom = "X-ZARN-header-from";
constexpr const char* kEncodedLog = "HeaderFieldLine::Fold - the X-ZARN-header-from field's value";

std::string Repeated(const std::string& piece, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (size_t at = 0; at + 1 < hex.size(); at += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    }
    return bytes;
}

// Each mail's verdict fields as Python shows them: mail name -> field -> value.
std::map<std::string, std::map<std::string, std::string>> ReadWithPython(
    const std::map<std::string, std::string>& mails)
{
    const std::string text = testsupport::RunPythonOnMails(ZARN_VERDICT_FIELDS_SCRIPT, mails);
    std::map<std::string, std::map<std::string, std::string>> fields;
    std::istringstream lines(text);
    std::string mail;
    std::string field;
    std::string hex;
    while (lines >> mail >> field >> hex) {
        fields[mail][field] = hex == "-" ? std::string() : FromHex(hex);
    }
    return fields;
}

// The unfolded value of each field line of the mail's header, for fields
// that fit as they are.
std::map<std::string, std::string> UnfoldedFields(const std::string& data)
{
    std::map<std::string, std::string> fields;
    std::string current;
    const auto store = [&] {
        const size_t colon = current.find(':');
        if (colon != std::string::npos) {
            fields[current.substr(0, colon)] = current.substr(colon + 1);
        }
        current.clear();
    };
    for (size_t start = 0; start < data.size();) {
        const size_t end = std::min(data.find("\r\n", start), data.size());
        const std::string line = data.substr(start, end - start);
        start = end + 2;
        if (line.empty()) {
            break;
        }
        if (line[0] != ' ' && line[0] != '\t') {
            store();
        }
        current += line;
    }
    store();
    return fields;
}

// The header lines of the verdict fields, their continuations included.
std::vector<std::string> VerdictFieldLines(const std::string& data)
{
    std::vector<std::string> lines;
    bool inField = false;
    for (size_t start = 0; start < data.size();) {
        const size_t end = std::min(data.find("\r\n", start), data.size());
        const std::string line = data.substr(start, end - start);
        start = end + 2;
        if (line.empty()) {
            break;
        }
        const bool continuation = line[0] == ' ' || line[0] == '\t';
        inField = continuation ? inField : line.rfind("X-ZARN-", 0) == 0;
        if (inField) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(VerdictFieldsTest, EachVerdictFieldReadsBackAsItsValue)
{
    struct Case {
        const char* name;
        std::string sender;  // the From field's address
        bool encoded;        // too long a word for any fold
    };
    const std::string e = "\xc3\xa9";
    const Case cases[] = {
        {"control", "joe@ok.test", false},
        {"long_dotted", std::string(600, 'a') + "." + std::string(600, 'b') + "@long.test", true},
        {"long_utf8", Repeated("j\xc3\xb6rg.", 300) + "x@long.test", true},
        {"utf8_across_the_limit", std::string(975, 'x') + Repeated(e, 40) + "@long.test", true},
    };
    FakeSMTPServer mta;
    Gateway gateway;
    ASSERT_TRUE(gateway.Start(mta.Port(), OutsideClientMail::Setup())) << gateway.Failure();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OutsideClientMail::Send(gateway, "env@outside.example",
                                          {"From: Long <" + c.sender + ">", "Subject: long sender", "", "text"}),
                  kQueued);
    }
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();

    const auto mails = mta.ReceivedMails();
    ASSERT_EQ(mails.size(), std::size(cases));
    std::map<std::string, std::string> data;
    for (size_t i = 0; i < mails.size(); ++i) {
        data[cases[i].name] = mails[i].data;
    }
    const auto python = ReadWithPython(data);
    size_t encodedLogs = 0;
    for (const std::string& message : gateway.LogMessages()) {
        encodedLogs += message.find(kEncodedLog) != std::string::npos ? 1 : 0;
    }
    size_t encodedCases = 0;
    for (size_t i = 0; i < mails.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        encodedCases += c.encoded ? 1 : 0;
        for (const std::string& line : VerdictFieldLines(mails[i].data)) {
            EXPECT_LE(line.size(), 998U);
            EXPECT_NE(line.find_first_not_of(" \t"), std::string::npos) << "a line of blanks alone";
        }
        ASSERT_EQ(python.count(c.name), 1U);
        const std::map<std::string, std::string>& shown = python.at(c.name);
        ASSERT_EQ(shown.count(kHeaderFrom), 1U);
        EXPECT_EQ(shown.at(kHeaderFrom), "<" + c.sender + ">");
        EXPECT_EQ(mails[i].data.find("=?utf-8?q?") != std::string::npos, c.encoded);
        // Every other field fits, and a reader shows what the line says.
        const std::map<std::string, std::string> unfolded = UnfoldedFields(mails[i].data);
        for (const auto& [field, value] : shown) {
            if (field != kHeaderFrom) {
                ASSERT_EQ(unfolded.count(field), 1U) << field;
                EXPECT_EQ(" " + value, unfolded.at(field)) << field;
            }
        }
        EXPECT_GE(shown.size(), 5U) << "scanned, status, reason, sourceip, smtp-from";
    }
    EXPECT_EQ(encodedLogs, encodedCases);
}

}  // namespace
