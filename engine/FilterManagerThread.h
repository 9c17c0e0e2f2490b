#pragma once
// A cloud worker. It takes mails from FilterQueue, connects to the cloud
// reputation service when it holds one, runs the cloud filter over its own
// socket, wakes the session that waits for the verdict, and then decides
// whether its connection stays open:
//
//   disconnected --mail--> connect + login --> filter --> signal
//     signal --> queue empty (and disconnect-when-empty)    --> disconnected
//     signal --> processed count > qpv_process_count_max    --> disconnected
//     signal --> otherwise                                    --> connected
//   any failure --> log, signal, disconnected (the mail's check is lost)
//
// A mail whose session gave up waiting before a worker took it is dropped
// unseen. The worker survives every exception; a session never waits past
// its own time-out, whatever the service does.
//
// Thread safety: one thread per object; the pool creates and stops it from
// the service's start-up thread. Stop stops the shared queue, which ends
// every worker's loop. HasRoom and SetQueueLimit are safe from any thread.

#include "engine/FilterQueue.h"
#include "engine/NativeQPVFilter.h"
#include "engine/NativeQPVSocket.h"
#include "framework/SettingsTable.h"
#include "framework/ThreadedObject.h"

#include <atomic>

class FilterManagerThread : public ThreadedObject {
public:
    static constexpr int kDefaultQueueLimit = setting::kQpvQueueMax.DefaultInt();
    static constexpr int kDefaultProcessCountMax = setting::kQpvProcessCountMax.DefaultInt();
    static constexpr int kCloudStatusSlot = 1;
    // Names the configured host list and port.
    static constexpr const char* kConnectionFailedStatus =
        " Connection to Vantrel Failed (%s port %s possibly firewalled?)";
    static constexpr const char* kAuthenticationFailedStatus =
        " Authentication with Vantrel failed, please check qpv_username and qpv_password";

    FilterManagerThread();
    ~FilterManagerThread() override;

    int ObjectThreadMethod() override;
    // Stops FilterQueue, then the thread, and waits for it.
    virtual void Stop();
    void Destroy() override;
    virtual void updateEnvironment();

    // Room for one more mail: at most the queue limit are waiting.
    static bool HasRoom();
    static void SetQueueLimit(int limit);

    void Disconnect();

private:
    void RunLoop();
    void NoticeNewDay();
    void HandleMail(const Pointer<Email>& mail);
    void Process(const Pointer<Email>& mail);
    void KeepOrCloseConnection();
    // A failure's end: the waiter wakes, the connection closes.
    void Abandon(const Pointer<Email>& mail);

    int m_settingsVersion = -1;
    int m_processCount = 0;
    int m_processCountMax = kDefaultProcessCountMax;
    bool m_disconnectWhenEmpty = true;
    // Built over the socket below, which it only points to.
    NativeQPVFilter m_filter;
    NativeQPVSocket m_socket;
    bool m_checkAuthentication = true;
};
