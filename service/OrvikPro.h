#pragma once
// The service object: owns every long-lived component of the gateway and
// brings them up in a fixed order (Initialise) and down again (Shutdown).
// Constructing it starts no thread. Shutdown also runs after a failed
// Initialise and is harmless for the components that never started.
//
// Thread safety: Initialise and Shutdown run on one thread (the main
// thread); the components run their own threads.

#include "database/ListWatchThread.h"
#include "engine/AutoReport.h"
#include "engine/DigestReportThread.h"
#include "engine/FilterManagerThreadEx.h"
#include "engine/HouseKeepingTask.h"
#include "engine/SMTPListener.h"
#include "engine/SMTPStopBound.h"
#include "framework/Clock.h"
#include "framework/StopSignal.h"
#include "framework/TaskThread.h"
#include "service/ServiceDaemon.h"
#include "service/ThreadedObjectManager.h"
#include "engine/ZarnStatThread.h"
#include "service/ZarnWebManager.h"

#include <chrono>
#include <memory>
#include <string>
#include <thread>

class OrvikPro : public ServiceDaemon {
public:
    static constexpr const char* kDisplayName = "Brevanta Enterprise Server";
    static constexpr const char* kDescription = "The core Brevanta Enterprise Server processing engine";
    // What a stop does besides the SMTP sessions' bound (SMTPStopBound):
    // the other threads, the database's close, the last log lines.
    static constexpr std::chrono::milliseconds kStopMargin{30000};
    // Set to 1 by the tests that start the program: the MTA check at start
    // would be a connection of its own to their fake MTA. Not a setting.
    static constexpr const char* kSkipMtaCheckVariable = "ZARN_TEST_SKIP_MTA_CHECK";

    OrvikPro(std::string name, std::string secondName, std::string displayName, std::string description);
    ~OrvikPro() override = default;

    // True when every step ran; a failed step throws.
    bool Initialise() override;
    // Always true; a failing step throws and ends it.
    bool Shutdown() override;
    // The longest stop, whole seconds rounded up: the bound the SMTP
    // sessions keep (SMTPStopBound, from the settings), which Shutdown
    // counts from its start, and the margin for the rest.
    std::chrono::seconds LongestStop() const override;

    // Waits until no SMTP session is left, at most limit on the process's
    // clock (fwk::Clock). True when none is.
    static bool WaitForSessions(std::chrono::milliseconds limit);
    // The same until deadline; limit is the wait the log names.
    static bool WaitForSessionsUntil(fwk::Clock::SteadyTime deadline, std::chrono::milliseconds limit);

    // True after a Shutdown that found session threads still running even
    // after cutting them: the database stays open and the process must end
    // without destroying what they use (no return from main).
    bool SessionsLeftRunning() const { return m_sessionsLeftRunning; }

private:
    void CheckLogFolder();
    // Makes the folder when it is missing; throws when it cannot.
    static void MakeDatabaseFolder(const std::string& folder);
    void OpenDatabase();
    // False when the port cannot be bound but the pages can mend it; throws
    // when the web server is not listening either.
    bool StartSMTPListener(bool webUp);
    // The MTA's host (this machine when the setting is empty) and port.
    static std::string RelayTarget();
    // Asks the MTA once, on a thread of its own so the start goes on; one
    // Warning, on standard error and in the log, when it does not answer.
    void StartMTACheck();
    // In console mode: one line on standard output that says where mail is
    // taken and relayed to and where the pages are.
    void AnnounceStart(bool mailUp, bool webUp);
    // While the set-up wizard is open: draws this run's set-up code and
    // writes it to the log, and to the console in console mode.
    void AnnounceSetupCode();
    // The stop's first step: closes the mail port and answers the idle
    // sessions, before anything else is waited for.
    static void AbandonListBuilds();
    void StopTakingMail(fwk::Clock::SteadyTime stopStart, const SMTPStopBound& bound);
    // Ends every session within the stop's bound, counted from the stop's
    // start; false when a connection's thread (a session's or a page's) is
    // still running at its end. The log names what is waited for.
    bool WaitForSMTPProxy(fwk::Clock::SteadyTime stopStart, const SMTPStopBound& bound);
    // The connections whose threads run, each kind by its name.
    static std::string RunningConnections();
    void CloseDatabase();

    ThreadedObjectManager<FilterManagerThreadEx> m_filterManagerThreads;
    ZarnWebManager m_webManager;
    AutoReport m_autoReport;
    std::unique_ptr<SMTPListener> m_smtpListener;
    ZarnStatThread m_statThread;
    HouseKeepingTask m_houseKeeping;
    DigestReportThread m_digestReportThread;
    // Builds the list copies that writes of other programs and long
    // imports left stale, off the mail's threads.
    ListWatchThread m_listWatch;
    // Raised by the stop: the check, still waiting for the MTA, is left.
    fwk::StopSignal m_mtaCheckStop;
    // Joined at shutdown, once the stop has ended its wait.
    std::jthread m_mtaCheck;
    bool m_sessionsLeftRunning = false;
};
