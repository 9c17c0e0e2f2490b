#include "engine/FilterManagerThread.h"

#include "engine/NativeQPVException.h"
#include "framework/Config.h"
#include "framework/LogInstance.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StringFormat.h"
#include "framework/SystemStatus.h"
#include "framework/net/SocketException.h"

#include <exception>

namespace {

std::atomic<int> g_queueLimit{FilterManagerThread::kDefaultQueueLimit};

}  // namespace

FilterManagerThread::FilterManagerThread() : m_filter(&m_socket)
{
    updateEnvironment();
}

FilterManagerThread::~FilterManagerThread()
{
    // Only a thread still running needs the queue stopped to end; a worker
    // that never started must not end the others.
    if (GetThreadId() != 0) {
        Stop();
    }
    Disconnect();
}

void FilterManagerThread::updateEnvironment()
{
    const int version = Config::GetVersion();
    if (version == m_settingsVersion) {
        return;
    }
    SetQueueLimit(Config::Int(setting::kQpvQueueMax));
    m_disconnectWhenEmpty = Config::Flag(setting::kQpvDisconnectQueueEmpty);
    m_processCountMax = Config::Int(setting::kQpvProcessCountMax);
    m_settingsVersion = version;
}

bool FilterManagerThread::HasRoom()
{
    // A negative limit leaves no room at all.
    return static_cast<long long>(FilterQueue.Size()) <= g_queueLimit.load();
}

void FilterManagerThread::SetQueueLimit(int limit)
{
    g_queueLimit = limit;
}

void FilterManagerThread::Stop()
{
    FilterQueue.Stop();
    ThreadedObject::Destroy();
}

void FilterManagerThread::Destroy()
{
    Stop();
}

void FilterManagerThread::Disconnect()
{
    m_processCount = 0;
    try {
        m_socket.Destroy();
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "FilterManagerThread::Disconnect - %s", e.what());
        m_socket.Close();  // a failed shutdown must not keep the dead handle
    }
}

int FilterManagerThread::ObjectThreadMethod()
{
    fwk::LogInstance scope("FilterManagerThread::ObjectThreadMethod", fwk::kLogDebugThread);
    try {
        RunLoop();
    } catch (...) {
        fwk::Logger::Log(fwk::kLogError, "FilterManagerThread::ObjectThreadMethod - Unknown Exception");
    }
    Disconnect();
    fwk::Logger::Log(fwk::kLogInfo, "FilterManagerThread::ObjectThreadMethod - ending");
    return 0;
}

void FilterManagerThread::RunLoop()
{
    while (m_running) {
        updateEnvironment();
        NoticeNewDay();
        const Pointer<Email> mail = FilterQueue.Pop(0);
        if (FilterQueue.IsStopped()) {
            return;
        }
        if (mail) {
            HandleMail(mail);
        }
    }
}

void FilterManagerThread::NoticeNewDay()
{
    if (!Email::IsNewDay()) {
        return;
    }
    m_checkAuthentication = true;
    m_socket.ClearHosts();
    // With the cloud service off nothing follows the line: it would only puzzle.
    m_socket.ReadSettings();
    if (m_socket.IsConfigured()) {
        fwk::Logger::Log(fwk::kLogInfo, "Checking authentication");
    }
}

void FilterManagerThread::HandleMail(const Pointer<Email>& mail)
{
    if (mail->IsWaiterGone() && mail->IsCheckRequested()) {
        fwk::Logger::Log(fwk::kLogWarning, "FilterManagerThread::HandleMail - Email ID(%d) timedout",
                         mail->GetEmailId());
        return;
    }
    m_socket.ReadSettings();
    if (!m_socket.IsConfigured()) {
        mail->SignalCheckDone();  // no service configured: nothing to ask
        return;
    }
    const char* prefix = "FilterManagerThread::HandleMail";
    try {
        Process(mail);
        return;
    } catch (const AuthenticationException& e) {
        fwk::Logger::Log(fwk::kLogWarning, "%s - AuthenticationException - %s", prefix, e.what());
        m_checkAuthentication = true;
        SetSystemStatus(kCloudStatusSlot, kAuthenticationFailedStatus);
    } catch (const NativeQPVException& e) {
        fwk::Logger::Log(fwk::kLogWarning, "%s - NativeQPVException - %s", prefix, e.what());
    } catch (const TCPSocketTimeoutException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "%s - TCPSocketTimeoutException - %s", prefix, e.what());
    } catch (const TCPSocketException& e) {
        fwk::Logger::Log(fwk::kLogError, "%s - TCPSocketException - %s", prefix, e.what());
    } catch (const SocketException& e) {
        fwk::Logger::Log(fwk::kLogError, "%s - SocketException - %s", prefix, e.what());
        SetSystemStatus(kCloudStatusSlot, StringFormat(kConnectionFailedStatus, m_socket.GetHostList().c_str(),
                                                       m_socket.GetPort().c_str())
                                              .ToString());
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "%s - StdException - %s", prefix, e.what());
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "%s - exception - %s", prefix, e.what());
    } catch (...) {
        // The worker lives on: later mails must not wait for a dead thread.
        fwk::Logger::Log(fwk::kLogError, "%s - Unknown Exception", prefix);
    }
    Abandon(mail);
}

void FilterManagerThread::Process(const Pointer<Email>& mail)
{
    m_socket.Connect();
    if (m_checkAuthentication) {
        fwk::Logger::Log(fwk::kLogInfo, "Checking authentication - success");
        m_checkAuthentication = false;
    }
    m_filter.Filter(mail);
    mail->SignalCheckDone();
    KeepOrCloseConnection();
}

void FilterManagerThread::KeepOrCloseConnection()
{
    if (m_disconnectWhenEmpty && FilterQueue.Size() == 0) {
        Disconnect();
        return;
    }
    ++m_processCount;
    if (m_processCount > m_processCountMax) {
        fwk::Logger::Log(fwk::kLogWarning, "FilterManagerThread::KeepOrCloseConnection - processCount > %d",
                         m_processCountMax);
        Disconnect();
    }
}

void FilterManagerThread::Abandon(const Pointer<Email>& mail)
{
    mail->SignalCheckDone();
    Disconnect();
}
