#pragma once
// The service object: owns every long-lived component of the gateway and
// brings them up in a fixed order (Initialise) and down again (Shutdown).
// Constructing it starts no thread. Shutdown also runs after a failed
// Initialise and is harmless for the components that never started.
//
// Thread safety: Initialise and Shutdown run on one thread (the main
// thread); the components run their own threads.

#include "engine/AutoReport.h"
#include "engine/DigestReportThread.h"
#include "engine/FilterManagerThreadEx.h"
#include "engine/HouseKeepingTask.h"
#include "engine/SMTPListener.h"
#include "service/ServiceDaemon.h"
#include "service/ThreadedObjectManager.h"
#include "engine/ZarnStatThread.h"
#include "service/ZarnWebManager.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class OrvikPro : public ServiceDaemon {
public:
    static constexpr const char* kDisplayName = "Brevanta Enterprise Server";
    static constexpr const char* kDescription = "The core Brevanta Enterprise Server processing engine";
    // How long shutdown waits for running SMTP sessions before the
    // database closes under them.
    static constexpr std::chrono::milliseconds kSessionWaitLimit{10000};

    OrvikPro(std::string name, std::string secondName, std::string displayName, std::string description);
    ~OrvikPro() override = default;

    // True when every step ran; a failed step throws.
    bool Initialise() override;
    // Always true; a failing step throws and ends it.
    bool Shutdown() override;
    void userSignal1() override;
    void userSignal2() override;
    void reloadConfiguration() override;
    virtual void unhandledException();

    // Waits until liveSessions() is 0, at most limit. True when it is.
    static bool WaitForSessions(const std::function<int()>& liveSessions, std::chrono::milliseconds limit);

private:
    void OpenDatabase();
    void StartSMTPListener();

    ThreadedObjectManager<FilterManagerThreadEx> m_filterManagerThreads;
    ZarnWebManager m_webManager;
    AutoReport m_autoReport;
    std::unique_ptr<SMTPListener> m_smtpListener;
    ZarnStatThread m_statThread;
    HouseKeepingTask m_houseKeeping;
    DigestReportThread m_digestReportThread;
};
