// A cloud worker in this process against a fake cloud service: the hand-off
// with a waiting session, the connection policy, and every failure waking
// the waiter and leaving the worker ready for the next mail.

#include "engine/FilterManagerThread.h"
#include "engine/FilterQueue.h"
#include "framework/Config.h"
#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "framework/SystemStatus.h"
#include "mail/Email.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeCloudServer.h"
#include "tests/support/HangGuardTimeouts.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <cstdlib>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::Contains;
using testing::HasSubstr;
using testsupport::FakeCloudServer;

using testsupport::kHangGuard;
using testsupport::kHangGuardMs;
// Hang guards only: a waiter woken by the worker returns long before.
constexpr int kForeverMs = 10 * kHangGuardMs;

Pointer<Email> MakeMail(const std::string& body)
{
    auto mail = MakePointer<Email>(true, false, true);
    mail->Create("<a@outside.example>", "<b@local.test>", "sale", "From: a@outside.example\r\nSubject: sale\r\n\r\n",
                 body + "\r\nVisit our shop in the high street before the offer ends.\r\n");
    return mail;
}

class FilterManagerThreadTest : public testing::Test {
protected:
    void SetUp() override
    {
        fwk::Logger::SetSettings(m_dir.Path(), 0, true, true);
        Config::Set("qpv_url", "127.0.0.1");
        Config::Set("qpv_port", m_service.PortText());
        Config::Set("qpv_username", FakeCloudServer::kUser);
        Config::Set("qpv_password", FakeCloudServer::kPassword);
        // The service's replies are waited for under the hang guard; a test
        // of the reply time-out sets a short one.
        testsupport::SetHangGuardTimeouts();
    }

    void TearDown() override
    {
        if (m_worker) {
            m_worker->Stop();
        }
        fwk::Logger::SetSettings("", 1, true, true);
    }

    void StartWorker()
    {
        m_worker = std::make_unique<FilterManagerThread>();
        ASSERT_TRUE(m_worker->CreateThread());
    }

    // Queues the mail for a check and waits as a session does, without a
    // limit of its own: true when the worker woke it.
    static bool Check(const Pointer<Email>& mail)
    {
        FilterQueue.Push(mail);
        auto waiter = std::async(std::launch::async, [mail] { mail->WaitForCheck(kForeverMs); });
        return waiter.wait_for(kHangGuard) == std::future_status::ready;
    }

    // Sets the reply time-out as a reload of the settings file does: a
    // running worker reads its settings again only after a reload.
    void ReloadWithReplyTimeout(int milliseconds)
    {
        const std::string path = m_dir.File("zarn.conf");
        testsupport::WriteFile(path, testsupport::HangGuardTimeoutLines() + "logging=" + m_dir.Path() +
                                         "\nlog_level=0\nqpv_url=127.0.0.1\nqpv_port=" +
                                         m_service.PortText() + "\nqpv_username=" + FakeCloudServer::kUser +
                                         "\nqpv_password=" + FakeCloudServer::kPassword +
                                         "\nqpv_timeout=" + std::to_string(milliseconds) + "\n");
        Config::Initialise("zarn", "test");
    }

    static std::string Status()
    {
        std::string text;
        const int slot = GetSystemStatus(text);
        return std::to_string(slot) + ":" + text;
    }

    std::string Log() const { return testsupport::ReadFile(fwk::LogFile::GetFileName()); }

    testsupport::TempDir m_dir;
    FakeCloudServer m_service;
    std::unique_ptr<FilterManagerThread> m_worker;
};

TEST_F(FilterManagerThreadTest, EachMailOnAnIdleSystemLogsInIsAnsweredAndDisconnects)
{
    StartWorker();
    const Pointer<Email> spam = MakeMail("Cheap watches and pills, order now while stocks last");
    m_service.MarkSpam(spam->GetMd5());
    ASSERT_TRUE(Check(spam));
    EXPECT_TRUE(spam->IsKnownSpam());
    // The worker wakes the session first and then finds the queue empty
    // and hangs up: the next mail is sent once it has, as on an idle
    // system, not while it is still deciding.
    ASSERT_TRUE(m_service.WaitForEndedConnections(1, kHangGuardMs));
    const Pointer<Email> clean = MakeMail("The agenda for Thursday's planning meeting is attached");
    ASSERT_TRUE(Check(clean));
    EXPECT_FALSE(clean->IsKnownSpam());
    EXPECT_EQ(m_service.LoginCount(), 2);
    EXPECT_EQ(m_service.ConnectionCount(), 2);
    EXPECT_EQ(m_service.Checks().size(), 2u);
}

TEST_F(FilterManagerThreadTest, AConnectionServesMailsUntilTheProcessCountLimit)
{
    Config::Set("qpv_disconnect_queue_emtpy", "0");
    Config::Set("qpv_process_count_max", "2");
    StartWorker();
    for (int index = 0; index < 4; ++index) {
        ASSERT_TRUE(Check(MakeMail("Routine report number " + std::to_string(index))));
    }
    // Three mails on the first connection, then the limit closed it.
    EXPECT_EQ(m_service.ConnectionCount(), 2);
    EXPECT_EQ(m_service.LoginCount(), 2);
    EXPECT_THAT(Log(), HasSubstr("Warning: FilterManagerThread::KeepOrCloseConnection - processCount > 2"));
}

TEST_F(FilterManagerThreadTest, ARefusedLoginWakesTheWaiterShowsOnTheStatusAndIsTriedAgain)
{
    m_service.SetRefuseLogin(true);
    StartWorker();
    const Pointer<Email> first = MakeMail("Cheap watches and pills, order now while stocks last");
    ASSERT_TRUE(Check(first));
    EXPECT_FALSE(first->IsKnownSpam());
    EXPECT_EQ(Status(), std::string("1:") + FilterManagerThread::kAuthenticationFailedStatus);

    m_service.SetRefuseLogin(false);
    ASSERT_TRUE(Check(MakeMail("The agenda for Thursday's planning meeting is attached")));
    EXPECT_EQ(m_service.FailedLoginCount(), 1);
    EXPECT_EQ(m_service.LoginCount(), 1);
    const std::string log = Log();
    const size_t refused = log.find(
        "FilterManagerThread::HandleMail - AuthenticationException - "
        "NativeQPVSocket::CheckResponse - Authentication Failed");
    ASSERT_NE(refused, std::string::npos) << log;
    EXPECT_NE(log.find("Info: Checking authentication - success", refused), std::string::npos);
    // The password never reaches the log, nor does its digest input.
    EXPECT_THAT(log, testing::Not(HasSubstr(FakeCloudServer::kPassword)));
}

TEST_F(FilterManagerThreadTest, AnUnreachableServiceShowsTheConnectionFailure)
{
    const std::string port = std::to_string(testsupport::UnusedPort());
    Config::Set("qpv_port", port);
    StartWorker();
    ASSERT_TRUE(Check(MakeMail("Cheap watches and pills, order now while stocks last")));
    // The configured host and port, whatever they are.
    EXPECT_EQ(Status(), "1: Connection to Vantrel Failed (" + Config::GetString("qpv_url", "") + " port " + port +
                            " possibly firewalled?)");
    EXPECT_THAT(Log(), HasSubstr("Error: FilterManagerThread::HandleMail - SocketException - "));
}

TEST_F(FilterManagerThreadTest, ASilentOrFailingServiceWakesTheWaiterAndTheNextMailIsServed)
{
    struct Case {
        FakeCloudServer::Answer answer;
        // A short wait for the silent service; the close is waited for
        // under the hang guard.
        int replyTimeoutMs;
        const char* logged;
    };
    const Case cases[] = {
        {FakeCloudServer::Answer::kSilent, 300, "Debug: FilterManagerThread::HandleMail - TCPSocketTimeoutException"},
        {FakeCloudServer::Answer::kClose, kHangGuardMs,
         "Debug: NativeQPVFilter::Filter::NativeQPVSocketException - Connection "
         "closed NativeQPVSocket::CheckContent - failed no reply on (127.0.0.1)"},
    };
    // Set before any thread runs: the reloads read it.
    setenv("ZARN_SETTINGS", m_dir.File("zarn.conf").c_str(), 1);
    StartWorker();
    const Pointer<Email> spam = MakeMail("Cheap watches and pills, order now while stocks last");
    m_service.MarkSpam(spam->GetMd5());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        // A long wait for the answer after it, which a busy machine may
        // delay.
        ReloadWithReplyTimeout(c.replyTimeoutMs);
        m_service.SetCheckAnswer(c.answer);
        ASSERT_TRUE(Check(MakeMail("A mail the service will not answer")));
        EXPECT_THAT(Log(), HasSubstr(c.logged));
        ReloadWithReplyTimeout(kHangGuardMs);
        m_service.SetCheckAnswer(FakeCloudServer::Answer::kClean);
        const Pointer<Email> next = MakeMail("Cheap watches and pills, order now while stocks last");
        ASSERT_TRUE(Check(next));
        EXPECT_TRUE(next->IsKnownSpam());
        NativeQPVFilter::ClearCache();
    }
}

TEST_F(FilterManagerThreadTest, AMailWhoseWaiterGaveUpIsDroppedUnasked)
{
    const Pointer<Email> late = MakeMail("A mail whose session stopped waiting");
    late->WaitForCheck(1);
    FilterQueue.Push(late);
    StartWorker();
    ASSERT_TRUE(Check(MakeMail("The agenda for Thursday's planning meeting is attached")));
    EXPECT_EQ(m_service.Checks().size(), 1u);
    EXPECT_THAT(Log(), HasSubstr("Warning: FilterManagerThread::HandleMail - Email ID(" +
                                 std::to_string(late->GetEmailId()) + ") timedout"));
}

TEST_F(FilterManagerThreadTest, WithoutAServiceHostMailsAreReleasedWithoutAConnection)
{
    Config::Set("qpv_url", "");
    StartWorker();
    ASSERT_TRUE(Check(MakeMail("Cheap watches and pills, order now while stocks last")));
    EXPECT_EQ(m_service.ConnectionCount(), 0);
    EXPECT_THAT(Log(), testing::Not(HasSubstr("Exception")));
}

TEST_F(FilterManagerThreadTest, TheRoomTestLetsOneMoreThanTheLimitWait)
{
    FilterManagerThread::SetQueueLimit(2);
    std::vector<bool> room;
    for (int queued = 0; queued < 4; ++queued) {
        room.push_back(FilterManagerThread::HasRoom());
        FilterQueue.Push(MakeMail("queued mail " + std::to_string(queued)));
    }
    EXPECT_THAT(room, testing::ElementsAre(true, true, true, false));
}

TEST_F(FilterManagerThreadTest, StoppingOneWorkerEndsThemAll)
{
    FilterManagerThread first;
    FilterManagerThread second;
    ASSERT_TRUE(first.CreateThread());
    ASSERT_TRUE(second.CreateThread());
    second.Stop();
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (first.IsRunning() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(first.IsRunning());
    first.Stop();
    EXPECT_THAT(Log(), HasSubstr("Info: FilterManagerThread::ObjectThreadMethod - ending"));
}

}  // namespace
