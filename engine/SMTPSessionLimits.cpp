/*
 * Keeps the process-wide counts of channels, serving sessions and sessions per client address, and
 * carries out the stop of sessions. Guard objects enter a session in a shared list while it serves
 * and mark it while it delivers. A stop raises a flag and a signal, then walks that list:
 * StopSessions wakes sessions waiting for a command, while CutSessions shuts down those not
 * delivering. WaitForDeliveries waits for the rest, within the time bounds BoundDeliveries sets,
 * and ResumeSessions lifts flag, signal and bounds again.
 */
#include "engine/SMTPSessionLimits.h"

#include "framework/ClockAlarm.h"
#include "framework/StopSignal.h"
#include "framework/net/TCPSocket.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <vector>

namespace {

std::atomic<int> g_liveChannels{0};
// Wakes a listener that waits for a free channel.
std::mutex g_channelEndLock;
std::condition_variable g_channelEnded;
std::atomic<int> g_channelLimit{SMTPSessionLimits::kInitialChannelLimit};
std::atomic<int> g_servingSessions{0};
std::atomic<bool> g_stopping{false};

// The bound for deliveries, as a count of the steady time's ticks; none at
// first.
using Ticks = fwk::Clock::SteadyTime::rep;
// The largest tick count stands for no bound, so one atomic holds both the bound and its absence
// and is read without a lock.
constexpr Ticks kNoBound = fwk::Clock::SteadyTime::duration::max().count();
std::atomic<Ticks> g_sendBy{kNoBound};

// The sessions serving each client address now.
std::mutex g_addressLock;
std::map<uint32_t, int> g_sessionsByAddress;

// The sessions serving a client, so shutdown can reach them. A session is
// listed only while its client handle is open and unchanged.
struct ServingList {
    std::mutex lock;
    // Not owned: each Serving guard adds itself and takes itself out, both under the lock.
    std::vector<SMTPSessionLimits::Serving*> sessions;
    // The Delivering guards alive; told when one ends.
    int delivering = 0;
    std::condition_variable deliveryEnded;
};

ServingList& ServingSessions()
{
    static ServingList list;
    return list;
}

fwk::StopSignal& Stop()
{
    static fwk::StopSignal signal;
    return signal;
}

// Raised at the bound for deliveries' connects.
fwk::ClockAlarm& ConnectBy()
{
    static fwk::ClockAlarm alarm;
    return alarm;
}

}  // namespace

// Takes no lock: a higher count can end neither of the waits below, so no waiter needs to hear of
// it.
void SMTPSessionLimits::ChannelBorn()
{
    ++g_liveChannels;
}

void SMTPSessionLimits::ChannelEnded()
{
    {
        // The count drops under the lock the waiters hold while they test it. Otherwise the drop
        // could fall between a waiter's test and its sleep, and the notification would be lost.
        const std::lock_guard<std::mutex> lock(g_channelEndLock);
        --g_liveChannels;
    }
    // Waits for one end and waits for none left share this condition, so all are woken and each
    // tests its own.
    g_channelEnded.notify_all();
}

int SMTPSessionLimits::GetLiveChannelCount()
{
    return g_liveChannels.load();
}

bool SMTPSessionLimits::WaitForChannelEnd(fwk::Clock::SteadyTime deadline)
{
    std::unique_lock<std::mutex> lock(g_channelEndLock);
    // The wait is for a count below the one at its start: with 5 live channels it ends at 4.
    const int live = g_liveChannels.load();
    return fwk::Clock::WaitUntil(g_channelEnded, lock, deadline, [live] { return g_liveChannels.load() < live; });
}

bool SMTPSessionLimits::WaitForNoChannels(fwk::Clock::SteadyTime deadline)
{
    std::unique_lock<std::mutex> lock(g_channelEndLock);
    return fwk::Clock::WaitUntil(g_channelEnded, lock, deadline, [] { return g_liveChannels.load() == 0; });
}

void SMTPSessionLimits::SetChannelLimit(int limit)
{
    g_channelLimit = limit;
}

int SMTPSessionLimits::GetChannelLimit()
{
    return g_channelLimit.load();
}

bool SMTPSessionLimits::IsMaxChannel()
{
    return g_liveChannels.load() >= g_channelLimit.load();
}

int SMTPSessionLimits::GetAddressLimit()
{
    // Half the channel limit, rounded down, but at least one: a limit of 5 gives 2, a limit of 1
    // gives 1 rather than 0.
    return std::max(1, g_channelLimit.load() / 2);
}

int SMTPSessionLimits::GetServingSessionCount()
{
    return g_servingSessions.load();
}

void SMTPSessionLimits::StopSessions()
{
    // Set before any socket is shut down, so a session woken by the shutdown already finds the
    // stop.
    g_stopping = true;
    Stop().Raise();
    ServingList& list = ServingSessions();
    const std::lock_guard<std::mutex> lock(list.lock);
    for (const Serving* session : list.sessions) {
        // Ends the blocked read as if the client had closed; the session
        // then sees the stop and answers 421. The sending side stays open.
        if (session->m_awaitingCommand && session->m_client.HasHandle()) {
            ::shutdown(session->m_client.GetHandle(), SHUT_RD);
        }
    }
}

int SMTPSessionLimits::CutSessions()
{
    g_stopping = true;
    Stop().Raise();
    ServingList& list = ServingSessions();
    const std::lock_guard<std::mutex> lock(list.lock);
    int passedBy = 0;
    for (Serving* session : list.sessions) {
        // The delivering mark and the cut mark are both set under the list lock. A session is
        // therefore either passed by here, or cut before its delivery begins, and then Delivering
        // refuses it.
        if (session->m_delivering) {
            ++passedBy;
            continue;
        }
        session->m_cut = true;
        // Only shut down, never closed here: the handle stays with the session.
        if (session->m_client.HasHandle()) {
            ::shutdown(session->m_client.GetHandle(), SHUT_RDWR);
        }
    }
    return passedBy;
}

bool SMTPSessionLimits::WaitForDeliveries(fwk::Clock::SteadyTime until)
{
    ServingList& list = ServingSessions();
    std::unique_lock<std::mutex> lock(list.lock);
    return fwk::Clock::WaitUntil(list.deliveryEnded, lock, until, [&list] { return list.delivering == 0; });
}

// Marks set by CutSessions stay, so a session already cut is still refused a delivery after this.
void SMTPSessionLimits::ResumeSessions()
{
    g_sendBy = kNoBound;
    ConnectBy().Clear();
    g_stopping = false;
    Stop().Lower();
}

void SMTPSessionLimits::BoundDeliveries(fwk::Clock::SteadyTime connectBy, fwk::Clock::SteadyTime sendBy)
{
    g_sendBy = sendBy.time_since_epoch().count();
    ConnectBy().Set(connectBy);
}

bool SMTPSessionLimits::IsPastDeliveryBound()
{
    const Ticks sendBy = g_sendBy.load();
    // Without a bound the clock is not read.
    return sendBy != kNoBound && fwk::Clock::Get().Steady().time_since_epoch().count() >= sendBy;
}

bool SMTPSessionLimits::IsStopping()
{
    return g_stopping.load();
}

int SMTPSessionLimits::StopHandle()
{
    return Stop().Handle();
}

int SMTPSessionLimits::DeliveryBoundHandle()
{
    return ConnectBy().Handle();
}

// Client and flag are held by reference and read by the stopping thread, so both must outlive this
// guard.
SMTPSessionLimits::Serving::Serving(const TCPSocket& client, const std::atomic<bool>& awaitingCommand)
    : m_client(client), m_awaitingCommand(awaitingCommand)
{
    ++g_servingSessions;
    ServingList& list = ServingSessions();
    const std::lock_guard<std::mutex> lock(list.lock);
    list.sessions.push_back(this);
}

SMTPSessionLimits::Serving::~Serving()
{
    {
        ServingList& list = ServingSessions();
        const std::lock_guard<std::mutex> lock(list.lock);
        // Done under the lock, so once this guard is gone no stop can reach its client's handle.
        std::erase(list.sessions, this);
    }
    --g_servingSessions;
}

SMTPSessionLimits::Delivering::Delivering(const TCPSocket& client)
{
    ServingList& list = ServingSessions();
    const std::lock_guard<std::mutex> lock(list.lock);
    // The session is found by the identity of its client socket object, so the caller must pass
    // the very object given to Serving.
    const auto found = std::find_if(list.sessions.begin(), list.sessions.end(),
                                    [&](const Serving* session) { return &session->m_client == &client; });
    if (found == list.sessions.end()) {
        // A client that is not listed is not counted, and the destructor then has nothing to undo.
        return;
    }
    if ((*found)->m_cut) {
        m_allowed = false;
        return;
    }
    // Kept for the destructor, which clears the mark through it; the Serving guard must therefore
    // outlive this one.
    m_session = *found;
    m_session->m_delivering = true;
    ++list.delivering;
}

SMTPSessionLimits::Delivering::~Delivering()
{
    // Nothing was counted for an unlisted or cut session, so taking one off here would let
    // WaitForDeliveries end too early.
    if (m_session == nullptr) {
        return;
    }
    ServingList& list = ServingSessions();
    {
        const std::lock_guard<std::mutex> lock(list.lock);
        m_session->m_delivering = false;
        --list.delivering;
    }
    list.deliveryEnded.notify_all();
}

SMTPSessionLimits::AddressSlot::AddressSlot(uint32_t address) : m_address(address)
{
    const std::lock_guard<std::mutex> lock(g_addressLock);
    // The count includes this session and is a snapshot: the first from an address gets 1, and
    // later arrivals do not change it.
    m_count = ++g_sessionsByAddress[m_address];
}

SMTPSessionLimits::AddressSlot::~AddressSlot()
{
    const std::lock_guard<std::mutex> lock(g_addressLock);
    const auto found = g_sessionsByAddress.find(m_address);
    // The last session of an address removes its entry, so the map does not grow with every
    // address ever seen.
    if (found != g_sessionsByAddress.end() && --found->second <= 0) {
        g_sessionsByAddress.erase(found);
    }
}
