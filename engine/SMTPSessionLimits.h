#pragma once
// The process-wide limits and controls of the SMTP sessions: the live
// channel count and its limit, the sessions serving a client now, the
// sessions each outside address holds, and shutdown's two steps (stop the
// sessions waiting for a command, then cut whatever still runs, except a
// session whose mail the MTA may already hold: it keeps its client until
// the MTA's reply has reached it).
//
// A channel counts as live from its construction to its destruction
// (parked threads and the channel waiting in the accept included). A
// session counts as serving, and can be reached by shutdown, while its
// Serving object lives; the address slot counts it against its client's
// address.
//
// A stop also bounds the deliveries: from the moment it sets, no delivery
// starts a step before its end of data (MTAConnection), so the stop ends
// within a bound the program keeps itself (SMTPStopBound), on the process's
// steady clock (fwk::Clock); a delivery's connect under way is left there.
//
// Thread safety: every function and the four guard classes are safe from
// any thread; the counts are atomic and the lists are locked.

#include "framework/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>

class TCPSocket;

class SMTPSessionLimits {
public:
    // The live channels allowed until the first session read its settings.
    static constexpr int kInitialChannelLimit = 25;

    SMTPSessionLimits() = delete;

    static void ChannelBorn();
    static void ChannelEnded();
    static int GetLiveChannelCount();
    // Waits until a live channel ends (true) or the process's clock
    // reaches deadline (false).
    static bool WaitForChannelEnd(fwk::Clock::SteadyTime deadline);
    // Waits until no channel is live (true) or the process's clock reaches
    // deadline (false).
    static bool WaitForNoChannels(fwk::Clock::SteadyTime deadline);

    static void SetChannelLimit(int limit);
    static int GetChannelLimit();
    // The live channels are at the limit.
    static bool IsMaxChannel();
    // The sessions one outside address may hold at once: half the channel
    // limit, at least one.
    static int GetAddressLimit();
    static int GetServingSessionCount();

    // Shutdown, first step: sessions waiting for a command are woken (their
    // read ends as if the client had closed) and see IsStopping; a connect
    // to the MTA that holds no mail is abandoned (StopHandle).
    static void StopSessions();
    // Shutdown, after the bounded wait: closes the client side of every
    // serving session that is not delivering, so it ends without another
    // reply. Returns the sessions passed by, which end once the MTA's reply
    // (or a step's time-out, or the bound for deliveries) has come and the
    // client heard it.
    static int CutSessions();
    // Shutdown, after the cut: waits until no session delivers its mail any
    // more, that is until the last one passed by has answered its client,
    // or until the process's clock reaches until. True when none does.
    static bool WaitForDeliveries(fwk::Clock::SteadyTime until);
    // Also lifts the bound for deliveries.
    static void ResumeSessions();
    static bool IsStopping();
    // Ready for a poll from StopSessions until ResumeSessions: the abandon
    // handle of an MTA connect that holds no mail (TCPSocket).
    static int StopHandle();
    // Ready for a poll once the bound for deliveries' connects has come,
    // until ResumeSessions: the abandon handle of a delivery's MTA connect,
    // before which nothing of its mail has gone out.
    static int DeliveryBoundHandle();

    // Shutdown, at its start: from connectBy on (the process's steady time)
    // a delivery's MTA connect is left, as the mail a session still receives
    // is cut then; from sendBy on no delivery starts a step before its end
    // of data.
    static void BoundDeliveries(fwk::Clock::SteadyTime connectBy, fwk::Clock::SteadyTime sendBy);
    // The bound for deliveries is set and has come.
    static bool IsPastDeliveryBound();

    // Lists a session as serving for its lifetime. The socket and the mark
    // must outlive it; the mark says the session is blocked reading the
    // client's next command, which StopSessions may then wake.
    class Serving {
    public:
        Serving(const TCPSocket& client, const std::atomic<bool>& awaitingCommand);
        ~Serving();
        Serving(const Serving&) = delete;
        Serving& operator=(const Serving&) = delete;

    private:
        friend class SMTPSessionLimits;
        const TCPSocket& m_client;
        const std::atomic<bool>& m_awaitingCommand;
        // Under the list's lock: CutSessions closed the client; a
        // Delivering guard lives.
        bool m_cut = false;
        bool m_delivering = false;
    };

    // Keeps a serving session's client through the delivery of its mail
    // and the client's reply: a cut between the end of data and its reply
    // would leave a mail the MTA holds unanswered, and the client would
    // send it again. A session cut before gets no guard: Allowed is false
    // and the mail must not go.
    class Delivering {
    public:
        explicit Delivering(const TCPSocket& client);
        ~Delivering();
        Delivering(const Delivering&) = delete;
        Delivering& operator=(const Delivering&) = delete;

        [[nodiscard]] bool Allowed() const { return m_allowed; }

    private:
        Serving* m_session = nullptr;
        bool m_allowed = true;
    };

    // Counts a session against its client's address while it lives.
    class AddressSlot {
    public:
        explicit AddressSlot(uint32_t address);
        ~AddressSlot();
        AddressSlot(const AddressSlot&) = delete;
        AddressSlot& operator=(const AddressSlot&) = delete;

        // The address's sessions, this one included, when it began.
        int Count() const { return m_count; }

    private:
        uint32_t m_address;
        int m_count = 0;
    };

    // Sets a session's awaiting mark for the span of one command read.
    class AwaitingCommand {
    public:
        explicit AwaitingCommand(std::atomic<bool>& mark) : m_mark(mark) { m_mark = true; }
        ~AwaitingCommand() { m_mark = false; }
        AwaitingCommand(const AwaitingCommand&) = delete;
        AwaitingCommand& operator=(const AwaitingCommand&) = delete;

    private:
        std::atomic<bool>& m_mark;
    };
};
