#include "service/OrvikPro.h"

#include "database/ConfigureTable.h"
#include "database/DatabaseManager.h"
#include "database/GrayListingSettings.h"
#include "database/ListReader.h"
#include "database/ImportProgress.h"
#include "engine/MTAProbe.h"
#include "engine/SMTPChannel.h"
#include "engine/SMTPSessionLimits.h"
#include "engine/VerdictHeaders.h"
#include "framework/Config.h"
#include "framework/Folder.h"
#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StdException.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/SystemStatus.h"
#include "framework/net/Socket.h"
#include "framework/net/SocketException.h"
#include "web/PageWork.h"
#include "web/SetupCode.h"
#include "web/WebChannel.h"
#include "web/WebSessionManager.h"
#include "web/ZarnWebDynamicContentHandler.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ios>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kStartingStatusSlot = 0;
constexpr const char* kStartingStatus = " Starting...";
constexpr const char* kStartedStatus = " ok...";
constexpr const char* kLocalMtaHost = "127.0.0.1";
// The MTA's greeting that lets a session start.
constexpr const char* kReadyCode = "220";
constexpr unsigned kWebSessionBatch = 5;
constexpr const char* kAnyHostText = "*";
constexpr int kProxyStatusSlot = 2;
// The database holds the site's mail and password hashes: its owner's only.
constexpr mode_t kDatabaseFolderMode = 0700;

// Why an existing file that can be read cannot be written (it or its file
// system is read-only); 0 when it can, does not exist or cannot be read (the
// database's own reason names that).
int ReadOnlyFileError(const std::string& path)
{
    if (::access(path.c_str(), R_OK) != 0 || ::access(path.c_str(), W_OK) == 0) {
        return 0;
    }
    return errno == EROFS || errno == EACCES || errno == EPERM ? errno : 0;
}

// A folder in which this process may make files.
bool IsWritableFolder(const std::string& folder)
{
    struct stat status {};
    return ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// While it lives, database waits end once a stop is asked for.
class StartWaits {
public:
    explicit StartWaits(SqlLite::WaitStop stopped) { SqlLite::SetWaitStop(stopped); }
    ~StartWaits() { SqlLite::SetWaitStop(nullptr); }
    StartWaits(const StartWaits&) = delete;
    StartWaits& operator=(const StartWaits&) = delete;
};

}  // namespace

OrvikPro::OrvikPro(std::string name, std::string secondName, std::string displayName, std::string description)
    : ServiceDaemon(std::move(name), std::move(secondName), std::move(displayName), std::move(description))
{
}

bool OrvikPro::Initialise()
{
    if (IsDebug()) {
        fwk::Logger::SetConsoleEcho(true);
    }
    fwk::Logger::SetSyslogMode(Config::Flag(setting::kUseSyslog));
    SqlLite::SetOneLockWait(false);
    CheckLogFolder();
    fwk::Logger::CreateThread(Config::Flag(setting::kLogAsync));
    const std::vector<std::string> settingsWarnings = Config::LogSettings();
    if (!IsServiceMode()) {
        // Started by hand: the operator reads the console, not the log.
        for (const std::string& warning : settingsWarnings) {
            std::fprintf(stderr, "Warning: %s\n", warning.c_str());
        }
        std::fflush(stderr);
    }
    // Nothing to start on this system; only a failure is worth a line.
    if (!WinsockStartup()) {
        fwk::Logger::Log(fwk::kLogError, "Failed to initialise windows sockets....");
    }
    const int cloudQueueLimit = Config::Int(setting::kQpvQueueMax);
    SetSystemStatus(kStartingStatusSlot, kStartingStatus);
    // The grey-listing key and window hold for the whole run.
    GrayListingSettings::Load();

    fwk::Logger::Log(fwk::kLogInfo, "Initialising database....");
    {
        // Another program writing the file makes the start wait; a stop
        // asked for meanwhile ends the wait, and the start with it.
        const StartWaits waits(&ServiceDaemon::IsStopAsked);
        OpenDatabase();
    }
    // An import the last run was killed in left its record: the
    // administrator learns which list holds only part of its file.
    for (const ImportProgress::Stopped& stopped : ImportProgress::TakeStopped()) {
        fwk::Logger::Log(fwk::kLogWarning, "OrvikPro::Initialise - %s", ImportProgress::Describe(stopped).c_str());
    }
    fwk::Logger::Log(fwk::kLogInfo, "Starting list watch....");
    m_listWatch.Start();
    fwk::Logger::SetMinimumLevel(ConfigureTable::Int(setting::kLoggingLevel));
    SetMilterHeader(Config::Text(setting::kMilterHeaderTitleName),
                    Config::TextOr(setting::kMilterHeaderTitleValue,
                                   std::string(setting::kMilterHeaderTitleValue.value) + Config::GetVersionText()));
    SMTPChannel::SetRawLogging(Config::Flag(setting::kUseRawClientSmtp), Config::Flag(setting::kUseRawMtaSmtp));

    WebSessionManager::SetLimits(static_cast<unsigned>(std::max(0, Config::Int(setting::kMaxWebSession))),
                                 kWebSessionBatch);
    fwk::Logger::Log(fwk::kLogInfo, "Initialising WebManager....");
    const bool webUp = m_webManager.Start();
    fwk::Logger::Log(fwk::kLogInfo, "Starting StatThread....");
    m_statThread.CreateThread();
    fwk::Logger::Log(fwk::kLogInfo, "Starting DigestReportThread....");
    m_digestReportThread.CreateThread();

    fwk::Logger::Log(fwk::kLogInfo, "Starting FilterManagerThreads....");
    // Set before the first worker runs: sessions test it from their first mail.
    FilterManagerThread::SetQueueLimit(cloudQueueLimit);
    // Never negative: the row's bounds give a negative count the default.
    m_filterManagerThreads.CreateAndStart(static_cast<unsigned>(Config::Int(setting::kMaxProcessThreads)));

    const bool mailUp = StartSMTPListener(webUp);
    if (mailUp) {
        fwk::Logger::Log(fwk::kLogInfo, "Started MTA proxy....");
    }
    if (!webUp) {
        // The log has said it; standard error says it where a taken mail port is said too.
        std::fprintf(stderr, "%s; running without the administration pages\n",
                     m_webManager.GetListenFailure().c_str());
        std::fflush(stderr);
    } else {
        // Only now: a start that fails, or whose pages another process
        // serves, must not give a code that the pages would refuse.
        AnnounceSetupCode();
    }
    StartMTACheck();
    fwk::Logger::Log(fwk::kLogInfo, "Starting HouseKeepingTask....");
    m_houseKeeping.SetPeriod(Config::Int(setting::kHousekeepingWaitTime));
    m_houseKeeping.Start();

    fwk::Logger::Log(fwk::kLogInfo, "Initialising Auto-reporting....");
    m_autoReport.Create();
    // Start-up is done; a problem posted meanwhile stays the one shown.
    SetSystemStatusText(kStartingStatusSlot, kStartedStatus);
    if (!IsServiceMode()) {
        AnnounceStart(mailUp, webUp);
    }
    return true;
}

void OrvikPro::AnnounceStart(bool mailUp, bool webUp)
{
    auto hostText = [](const std::string& host) { return host.empty() ? std::string(kAnyHostText) : host; };
    const std::string mail =
        mailUp ? StringFormat("taking mail on %s:%u", hostText(ConfigureTable::Text(setting::kProxyHostname)).c_str(),
                              static_cast<unsigned>(m_smtpListener->GetListenPort()))
                     .ToString()
               : std::string("taking no mail (the port could not be bound)");
    const std::string relay = RelayTarget();
    const std::string webHost = Config::Text(setting::kFileWebHostname);
    const auto webPort = static_cast<unsigned>(m_webManager.GetPort());
    std::string pages = !webUp            ? std::string("no pages")
                        : webHost.empty() ? StringFormat("pages on port %u of every address", webPort).ToString()
                                          : StringFormat("pages on http://%s:%u/", webHost.c_str(), webPort).ToString();
    if (webUp && m_webManager.IsTlsOn()) {
        pages += StringFormat(" and https port %u", static_cast<unsigned>(m_webManager.GetSecurePort())).ToString();
    }
    std::printf("zarn: %s, relaying to %s, %s\n", mail.c_str(), relay.c_str(), pages.c_str());
    std::fflush(stdout);
}

void OrvikPro::AnnounceSetupCode()
{
    if (!ZarnWebDynamicContentHandler::IsSetupWizardOpen()) {
        return;
    }
    const std::string code = SetupCode::Draw();
    // A warning, so that a log kept to warnings still holds it.
    fwk::Logger::LogSync(fwk::kLogWarning, "The set-up wizard is open: its set-up code for this run is %s",
                         code.c_str());
    if (!IsServiceMode()) {
        std::printf("zarn: the set-up wizard's set-up code for this run is %s\n", code.c_str());
        std::fflush(stdout);
    }
}

std::string OrvikPro::RelayTarget()
{
    // The session connects to this machine when the MTA's host is empty.
    const std::string mtaHost = ConfigureTable::Text(setting::kMtaHostname);
    return (mtaHost.empty() ? std::string(kLocalMtaHost) : mtaHost) + ":" + ConfigureTable::Text(setting::kMtaPort);
}

void OrvikPro::StartMTACheck()
{
    const char* skip = std::getenv(kSkipMtaCheckVariable);
    if (skip != nullptr && std::string_view(skip) == "1") {
        return;
    }
    const std::string host = ConfigureTable::Text(setting::kMtaHostname);
    const std::string port = ConfigureTable::Text(setting::kMtaPort);
    const std::string target = RelayTarget();
    const int timeoutMs = Config::Int(setting::kMtaTimeout);
    const int stopHandle = m_mtaCheckStop.Handle();
    m_mtaCheck = std::jthread([host, port, target, timeoutMs, stopHandle] {
        try {
            const std::optional<std::string> greeting =
                MTAProbe::Greeting(host.empty() ? kLocalMtaHost : host, port, timeoutMs, stopHandle);
            // Sessions take only a 220 as the MTA's welcome.
            if (greeting && greeting->starts_with(kReadyCode)) {
                return;
            }
            const std::string warning =
                greeting ? StringFormat("the MTA at %s refuses the gateway (%s): mail is deferred (451) until it "
                                        "greets it with 220",
                                        target.c_str(), WithoutLineBreaks(*greeting).c_str())
                               .ToString()
                         : StringFormat("no MTA answers at %s: mail is deferred (451) until one does", target.c_str())
                               .ToString();
            fwk::Logger::Log(fwk::kLogWarning, "OrvikPro::Initialise - %s", warning.c_str());
            std::fprintf(stderr, "Warning: %s\n", warning.c_str());
            std::fflush(stderr);
        } catch (const SocketAbandonedException&) {
            // As a delivery's connect still under way is left at a stop.
            fwk::Logger::Log(fwk::kLogInfo,
                             "Shutdown MTA proxy - the MTA check at %s had no answer yet and is left: the stop does "
                             "not wait for it",
                             target.c_str());
        } catch (...) {
            fwk::Logger::Log(fwk::kLogError, "OrvikPro::Initialise - the MTA check failed");
        }
    });
}

void OrvikPro::MakeDatabaseFolder(const std::string& folder)
{
    const fwk::Folder::Outcome outcome = fwk::Folder::MakeMissing(folder, kDatabaseFolderMode);
    if (outcome.error != 0) {
        throw StdException(StringFormat("OrvikPro::Initialise - database folder %s cannot be made - %s", folder.c_str(),
                                        std::generic_category().message(outcome.error).c_str())
                               .ToString());
    }
    if (outcome.made) {
        fwk::Logger::Log(fwk::kLogWarning,
                         "OrvikPro::Initialise - the database folder %s was missing and has been made", folder.c_str());
        std::fprintf(stderr, "the database folder %s was missing and has been made\n", folder.c_str());
        std::fflush(stderr);
    }
}

void OrvikPro::OpenDatabase()
{
    const std::string folder = Config::Path(setting::kDatabaseLocation);
    // A new machine has no such folder yet: made as the log folder is.
    MakeDatabaseFolder(folder);
    const std::string path = folder + DatabaseManager::kFileName;
    // Without a database every mail would pass unjudged: no start. The
    // statistics' names are the start's own rows: written before anything
    // listens, so a full disk ends the start instead of the mail's rows.
    if (DatabaseManager::Create(path, &ZarnStatThread::RegisterStats)) {
        return;
    }
    // Read-only, every mail would go untracked and every refusal deferred.
    const int readOnly = ReadOnlyFileError(path);
    const std::string reason = readOnly != 0 ? DatabaseManager::ReadOnlyReason(std::strerror(readOnly))
                                             : DatabaseManager::GetFailureReason();
    throw StdException(
        StringFormat("OrvikPro::Initialise - database %s cannot be used - %s", path.c_str(), reason.c_str())
            .ToString());
}

bool OrvikPro::StartSMTPListener(bool webUp)
{
    m_smtpListener = std::make_unique<SMTPListener>();
    std::string port = ConfigureTable::Text(setting::kProxyPort);
    const std::string host = ConfigureTable::Text(setting::kProxyHostname);
    // For tests that start on a new database ("0": any free port).
    port = Config::TextOr(setting::kTestProxyPort, port);
    if (m_smtpListener->Start(host, port, true, false, false)) {
        return true;
    }
    std::string reason = m_smtpListener->GetListenFailure();
    if (reason.empty()) {
        reason = "not listening in time";
    }
    m_smtpListener.reset();
    const std::string failure = StringFormat("MTA proxy cannot listen on %s:%s - %s",
                                             host.empty() ? kAnyHostText : host.c_str(), port.c_str(), reason.c_str())
                                    .ToString();
    // Neither mail nor pages: nothing could mend the setting, so no start.
    if (!webUp) {
        throw StdException("OrvikPro::Initialise - " + failure + "; the web server is not listening either: " +
                           m_webManager.GetListenFailure());
    }
    // The pages are up: keep running so that the administrator can mend the port there.
    fwk::Logger::Log(fwk::kLogError, "OrvikPro::Initialise - %s", failure.c_str());
    std::fprintf(stderr, "%s; running for the administration pages only\n", failure.c_str());
    std::fflush(stderr);
    SetSystemStatus(kProxyStatusSlot, " " + failure);
    return false;
}

void OrvikPro::CheckLogFolder()
{
    if (Config::Flag(setting::kUseSyslog)) {
        return;
    }
    // The logger drops lines it cannot write: a start without a log folder
    // would leave no trace at all. A missing folder is made, as the logger
    // would make it, and the start goes on.
    const std::string folder = fwk::Logger::GetDirectory();
    const std::string path = fwk::LogFile::GetFileName();
    try {
        fwk::LogFile file;
        file.Open(path);
    } catch (const std::ios_base::failure& e) {
        // A folder that takes new files: the day's file is what cannot be written.
        const bool fileAtFault = IsWritableFolder(folder);
        throw StdException(StringFormat("OrvikPro::Initialise - log %s %s cannot be written - %s",
                                        fileAtFault ? "file" : "folder", fileAtFault ? path.c_str() : folder.c_str(),
                                        e.code().message().c_str())
                               .ToString());
    }
}

bool OrvikPro::Shutdown()
{
    // The stop's bound counts from here, whatever the steps before the
    // sessions' end take.
    const fwk::Clock::SteadyTime stopStart = fwk::Clock::Get().Steady();
    const SMTPStopBound bound = SMTPStopBound::FromSettings();
    // Each closing task writes: a lock another program keeps must hold the
    // stop once, not once per task.
    SqlLite::SetOneLockWait(true);
    AbandonListBuilds();
    // First: no new session is taken, and idle ones hear the stop's 421
    // now, not after the pages' wait.
    fwk::Logger::Log(fwk::kLogInfo, "Shutdown MTA proxy....");
    StopTakingMail(stopStart, bound);
    m_mtaCheckStop.Raise();
    if (m_mtaCheck.joinable()) {
        m_mtaCheck.join();
    }
    fwk::Logger::Log(fwk::kLogInfo, "Shutdown DigestReportThread....");
    m_digestReportThread.Destroy();
    fwk::Logger::Log(fwk::kLogInfo, "Shutdown Auto-reporting....");
    m_autoReport.Destroy();
    fwk::Logger::Log(fwk::kLogInfo, "Shutdown HouseKeepingTask....");
    m_houseKeeping.Stop();
    fwk::Logger::Log(fwk::kLogInfo, "Shutdown WebManager....");
    m_webManager.Stop();

    // Sessions still judging a mail need the workers and the database.
    m_sessionsLeftRunning = !WaitForSMTPProxy(stopStart, bound);

    fwk::Logger::Log(fwk::kLogInfo, "Shutdown FilterManagerThreads....");
    m_filterManagerThreads.StopAll();
    fwk::Logger::Log(fwk::kLogInfo, "Shutdown StatThread....");
    m_statThread.Destroy();
    fwk::Logger::Log(fwk::kLogInfo, "Shutdown list watch....");
    m_listWatch.Stop();
    WinsockCleanup();

    fwk::Logger::Log(fwk::kLogInfo, "Close database....");
    if (m_sessionsLeftRunning) {
        fwk::Logger::Log(fwk::kLogError, "OrvikPro::Shutdown - %s still running, the database stays open",
                         RunningConnections().c_str());
    } else {
        CloseDatabase();
    }
    // Queued behind the lines before it; the logger thread writes the queue
    // out before it stops. Written at once it could come before them.
    fwk::Logger::Log(fwk::kLogInfo, "Ending ZARN....");
    fwk::Logger::DestroyThread();
    return true;
}

// A list copy built now would never be read: the mail judges with the
// copies published, and nothing else reads them once the program ends. A
// build under way (the list watch's, a page's) ends at its next row.
void OrvikPro::AbandonListBuilds()
{
    const std::string builds = ListReader::BuildsUnderWay();
    ListReader::AbandonBuilds();
    if (!builds.empty()) {
        fwk::Logger::Log(fwk::kLogInfo, "Shutdown - the list builds under way end unfinished: %s", builds.c_str());
    }
}

void OrvikPro::StopTakingMail(fwk::Clock::SteadyTime stopStart, const SMTPStopBound& bound)
{
    // A delivery that has not sent its end of data by then ends with a 421:
    // so the stop ends within its bound, and no mail the MTA holds goes
    // unanswered. One still connecting holds nothing the MTA has: it is
    // left when the shutdown wait ends, as a mail still arriving is cut.
    SMTPSessionLimits::BoundDeliveries(stopStart + bound.ShutdownWait(), stopStart + bound.SendBy());
    if (m_smtpListener) {
        m_smtpListener->Destroy();
    }
    // Idle sessions, and those still connecting to the MTA, end with a 421
    // at once; a mail under way may finish.
    SMTPChannel::StopSessions();
}

bool OrvikPro::WaitForSMTPProxy(fwk::Clock::SteadyTime stopStart, const SMTPStopBound& bound)
{
    const auto end = stopStart + bound.Longest();
    // The mail being received had its time from the stop's start on, the
    // pages' wait included.
    if (!WaitForSessionsUntil(stopStart + bound.ShutdownWait(), bound.ShutdownWait())) {
        // Cut without a reply: the client has no 250 and sends the mail
        // again. A session delivering its mail is not cut: it answers its
        // client once the MTA has replied, or with a 421 at the bound.
        const int delivering = SMTPChannel::CutSessions();
        if (delivering > 0) {
            fwk::Logger::Log(fwk::kLogInfo,
                             "Shutdown MTA proxy - %d SMTP sessions wait for the MTA's reply to their mail",
                             delivering);
        }
        // The MTA may hold a delivering session's mail: closing the
        // database first would leave the client without its reply, and it
        // would send the mail again.
        (void)SMTPSessionLimits::WaitForDeliveries(end);
    }
    // Every connection's thread (a page still being answered among them)
    // is gone before the database closes.
    if (ThreadedObject::LiveAutoDeleteThreads() > 0) {
        const std::string requests = PageWork::Describe();
        fwk::Logger::Log(fwk::kLogInfo, "Waiting for %s to end....%s", RunningConnections().c_str(),
                         requests.empty() ? "" : (" - " + requests).c_str());
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - fwk::Clock::Get().Steady());
    return ThreadedObject::WaitForAutoDeleteThreads(std::max(left, std::chrono::milliseconds(0)));
}

std::string OrvikPro::RunningConnections()
{
    const int sessions = SMTPChannel::GetLiveChannelCount();
    const int pages = WebChannel::GetLiveCount();
    std::string text;
    if (sessions > 0) {
        text = StringFormat("%d SMTP sessions", sessions).ToString();
    }
    if (pages > 0) {
        text += (text.empty() ? "" : " and ") + StringFormat("%d web connections", pages).ToString();
    }
    // Threads whose connection is gone and that are on their last steps.
    return text.empty() ? StringFormat("%d connection threads", ThreadedObject::LiveAutoDeleteThreads()).ToString()
                        : text;
}

std::chrono::seconds OrvikPro::LongestStop() const
{
    return std::chrono::ceil<std::chrono::seconds>(SMTPStopBound::FromSettings().Longest() + kStopMargin);
}

void OrvikPro::CloseDatabase()
{
    if (ZarnDatabase::GetDatabasePath().empty()) {
        return;
    }
    DatabaseManager database;
    database.Close();
}

bool OrvikPro::WaitForSessions(std::chrono::milliseconds limit)
{
    return WaitForSessionsUntil(fwk::Clock::Get().Steady() + limit, limit);
}

bool OrvikPro::WaitForSessionsUntil(fwk::Clock::SteadyTime deadline, std::chrono::milliseconds limit)
{
    const int live = SMTPChannel::GetLiveChannelCount();
    if (live <= 0) {
        return true;
    }
    fwk::Logger::Log(fwk::kLogInfo, "Waiting for %d SMTP sessions to end....", live);
    if (SMTPSessionLimits::WaitForNoChannels(deadline)) {
        return true;
    }
    fwk::Logger::Log(fwk::kLogWarning, "Shutdown MTA proxy - %d SMTP sessions still running after %lld ms",
                     SMTPChannel::GetLiveChannelCount(), static_cast<long long>(limit.count()));
    return false;
}
