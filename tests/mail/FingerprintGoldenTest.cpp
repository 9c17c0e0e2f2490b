// Realistic mails with their fingerprints as another installation computes
// them: anonymised lines, byte sum, MD5, signature and longest web host.
// The expected values come from a second model of the rules written apart
// from this code (tests/data/mail/derive_fingerprint.py); a difference here
// means our fingerprints no longer match other sites'.
#include "mail/Email.h"

#include "framework/MD5.h"
#include "framework/Pointer.h"
#include "tests/support/TextFile.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kDataDir = ZARN_MAIL_DATA_DIR;

struct Expected {
    std::map<std::string, std::string> values;
    std::vector<std::string> anonymisedLines;
};

std::vector<std::string> SplitAtLineFeeds(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        lines.push_back(line);
    }
    return lines;
}

Expected ReadExpected(const std::string& name)
{
    Expected expected;
    bool inLines = false;
    for (const std::string& line : SplitAtLineFeeds(testsupport::ReadFile(kDataDir + name + ".expected"))) {
        if (inLines) {
            expected.anonymisedLines.push_back(line);
        } else if (line == "anonymised:") {
            inLines = true;
        } else {
            const size_t equals = line.find('=');
            expected.values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return expected;
}

// Feeds the mail the way the SMTP session does: header lines up to the
// empty line, then the body, each line ended by CR LF.
Pointer<Email> Receive(const std::string& name, const std::string& recipients)
{
    const Pointer<Email> email = MakePointer<Email>(true, false, true);
    std::istringstream recipientList(recipients);
    std::string recipient;
    while (recipientList >> recipient) {
        email->AddRecipient(recipient);
    }
    bool inHeader = true;
    for (const std::string& line : SplitAtLineFeeds(testsupport::ReadFile(kDataDir + name + ".eml"))) {
        if (inHeader) {
            email->AppendHeader(line + "\r\n");
            inHeader = !line.empty();
        } else {
            email->AppendBody(line + "\r\n");
        }
    }
    email->Create(true, false);
    return email;
}

class FingerprintGoldenTest : public testing::TestWithParam<const char*> {
};

}  // namespace

TEST_P(FingerprintGoldenTest, MatchesOtherInstallations)
{
    const Expected expected = ReadExpected(GetParam());
    ASSERT_FALSE(expected.anonymisedLines.empty());
    const Pointer<Email> email = Receive(GetParam(), expected.values.at("recipients"));

    EXPECT_EQ(email->GetAnonymisedLines(), expected.anonymisedLines);
    EXPECT_EQ(email->GetAnonymizerVersion(), "101");
    EXPECT_EQ(email->GetLongestUrlHost(), expected.values.at("longest_host"));
    ASSERT_TRUE(email->HasFingerprint());
    EXPECT_EQ(email->GetByteSum(), expected.values.at("byte_sum"));
    EXPECT_EQ(email->GetMd5(), expected.values.at("md5"));
    EXPECT_EQ(email->GetDigestHex(), expected.values.at("md5"));
    EXPECT_EQ(email->GetSignatureVersion(), "1027");
    EXPECT_EQ(email->GetSignature(), expected.values.at("signature"));
}

INSTANTIATE_TEST_SUITE_P(Mails, FingerprintGoldenTest,
                         testing::Values("plain", "html", "alternative", "quoted_printable", "base64", "cyrillic",
                                         "japanese"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

namespace {

// Mails whose every fingerprint output is pinned to the values this code
// gave when they were recorded: realistic mails of each kind and size, and
// hostile ones (broken MIME, HTML traps, a header that never ends cleanly).
// Any change to these outputs changes what other sites and the cloud see.
// To record them anew after a deliberate change, run the test with
// ZARN_PIN_FINGERPRINTS=1 set; it then writes the .pinned files.
struct PinnedMail {
    const char* name;
    const char* recipients;
};

constexpr PinnedMail kPinnedMails[] = {
    {"plain", "<john.doe@example.net>"},
    {"html", "<anna.berg@example.net>"},
    {"alternative", "<kim.lee@example.net>"},
    {"quoted_printable", "<paul.martin@example.net>"},
    {"base64", "<jonas.weber@example.net>"},
    {"cyrillic", "<ivan.petrov@example.net>"},
    {"japanese", "<suzuki@example.net>"},
    {"letter", "<jonas.weber@example.net>"},
    {"digest", "<jonas.weber@example.net>"},
    {"newsletter", "<jonas.weber@example.net>"},
    {"report_attachment", "<jonas.weber@example.net> <board@firm.example.com>"},
    {"spam_base64", "<jonas.weber@example.net>"},
    {"hostile_mime", "<victim@example.net>"},
    {"hostile_html", "<victim@example.net>"},
    {"hostile_header", "<victim@example.net> <second@example.net>"},
};

// Everything the fingerprint road yields for one mail, in the .pinned
// format: "name=value" lines, then the anonymised lines.
std::string DescribeFingerprint(const PinnedMail& mail)
{
    const Pointer<Email> email = Receive(mail.name, mail.recipients);
    std::string text = std::string("recipients=") + mail.recipients + "\n";
    const auto add = [&text](const std::string& name, const std::string& value) {
        text += name + "=" + value + "\n";
    };
    add("header_from", email->GetHeaderFrom());
    add("longest_host", email->GetLongestUrlHost());
    add("byte_sum", email->GetByteSum());
    add("md5", email->GetMd5());
    add("signature", email->GetSignature());
    // The entity texts can be long and hold any byte: their digests stand in.
    add("subject_md5", MD5Hex(email->GetFingerprintSubject()));
    text += "anonymised:\n";
    for (const std::string& line : email->GetAnonymisedLines()) {
        text += line + "\n";
    }
    return text;
}

class FingerprintPinnedTest : public testing::TestWithParam<PinnedMail> {
};

}  // namespace

TEST_P(FingerprintPinnedTest, StaysAsRecorded)
{
    const std::string path = kDataDir + GetParam().name + ".pinned";
    const std::string actual = DescribeFingerprint(GetParam());
    if (std::getenv("ZARN_PIN_FINGERPRINTS") != nullptr) {
        testsupport::WriteFile(path, actual);
        GTEST_SKIP() << "recorded " << path;
    }
    const std::vector<std::string> expected = SplitAtLineFeeds(testsupport::ReadFile(path));
    ASSERT_FALSE(expected.empty()) << path;
    EXPECT_EQ(SplitAtLineFeeds(actual), expected);
}

INSTANTIATE_TEST_SUITE_P(Mails, FingerprintPinnedTest, testing::ValuesIn(kPinnedMails),
                         [](const testing::TestParamInfo<PinnedMail>& info) { return std::string(info.param.name); });
