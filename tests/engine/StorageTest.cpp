// The real zarn program with its database on a small file system that the
// test fills: mail still flows while no tracking row can be written, every
// such failure is logged at Error, and once there is room again the rows
// are written again without a restart.

#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/SMTPTestClient.h"
#include "tests/support/TmpfsMount.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::HasSubstr;
using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;
using testsupport::SMTPTestClient;

constexpr size_t kDiskSize = 8 << 20;
constexpr int kMailsPerPhase = 5;
constexpr const char* kStoredQueued = "250 2.0.0 Ok: queued";

// Sends the mails with the given subjects on one session; their replies.
std::vector<std::string> SendMails(const Gateway& gateway, const std::vector<std::string>& subjects)
{
    std::vector<std::string> replies;
    std::unique_ptr<SMTPTestClient> session = gateway.Client();
    session->ReadReply();
    session->Command("EHLO storage.outside.example");
    for (const std::string& subject : subjects) {
        session->Command("MAIL FROM:<sender@white.example>");
        session->Command("RCPT TO:<rcpt@local.test>");
        session->Command("DATA");
        session->Send("From: sender@white.example");
        session->Send("Subject: " + subject);
        session->Send("");
        for (int line = 0; line < 100; ++line) {
            session->Send("Line " + std::to_string(line) + " of a mail that must reach the MTA whatever the disk.");
        }
        replies.push_back(session->Command("."));
    }
    session->Command("QUIT");
    return replies;
}

std::vector<std::string> Subjects(const std::string& prefix)
{
    std::vector<std::string> subjects;
    for (int index = 0; index < kMailsPerPhase; ++index) {
        subjects.push_back(prefix + " " + std::to_string(index));
    }
    return subjects;
}

TEST(StorageTest, AFullDiskLosesNoMailAndTheTrackingRowsComeBackWithTheSpace)
{
    FakeSMTPServer mta;
    Gateway gateway;
    const std::string folder = std::filesystem::path(gateway.DatabaseFile()).parent_path().string();
    testsupport::TmpfsMount disk(folder, kDiskSize);
    if (!disk.IsMounted()) {
        GTEST_SKIP() << "mounting a file system is not permitted here";
    }
    GatewaySetup setup;
    setup.settings = "test_client_ip=203.0.113.7\n";
    setup.whiteListed = {"*@white.example"};
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();

    const std::string filler = disk.Fill();
    const std::vector<std::string> whileFull = SendMails(gateway, Subjects("full"));
    ASSERT_TRUE(std::filesystem::remove(filler));
    const std::vector<std::string> afterwards = SendMails(gateway, Subjects("room"));

    // The MTA has every mail either way.
    EXPECT_THAT(whileFull, testing::Each(kStoredQueued));
    EXPECT_THAT(afterwards, testing::Each(kStoredQueued));
    EXPECT_EQ(mta.Mails().size(), 2u * kMailsPerPhase);
    int failures = 0;
    for (const std::string& message : gateway.LogMessages()) {
        if (message.rfind("Error: TrackTable::Add - failed", 0) == 0) {
            ++failures;
            EXPECT_THAT(message, HasSubstr("database or disk is full"));
        }
    }
    EXPECT_GT(failures, 0);

    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    // Every mail sent after the space came back has its row.
    EXPECT_THAT(gateway.Query("select email_subject from track where email_subject like 'room %' order by track_id;"),
                testing::ElementsAreArray(Subjects("room")));
}

}  // namespace
