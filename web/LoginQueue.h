#pragma once
// Bounds the password checks of logins that run at once to one per CPU the
// process may use, so that a flood of tries cannot slow every login to
// seconds. A try takes a place before its check and gives it back after.
// While every place is taken a try waits in one of three lines, and a place
// given back goes straight to the next try chosen:
//   - kKnown: tries from an address their account logged in from lately.
//     They go before all others, first come first served, and each account
//     has at most one of them waiting: a further one of the same account
//     waits in kAccount, so one account's tries never outnumber another's.
//   - kAccount: other tries that name an account;
//   - kNobody: tries that name no account.
// The last two are served in turn, so made-up names never take the places
// real accounts need; each holds a bounded number of tries, and a try that
// finds its line full is turned away at once, so a flood ties up only a
// few connection threads.
//
// Safe from any thread: one lock guards the lines, held only to read and
// change them (a waiting try sleeps without it), never during a check.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>

class LoginQueue {
public:
    // How many tries may wait in each of kAccount and kNobody, per place.
    static constexpr size_t kWaitingPerPlace = 2;

    enum class Line { kKnown, kAccount, kNobody };

    // A place taken; given back when it goes.
    class Place {
    public:
        Place() = default;
        Place(Place&& other) noexcept;
        Place& operator=(Place&& other) noexcept;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place();

        explicit operator bool() const { return m_queue != nullptr; }

    private:
        friend class LoginQueue;
        explicit Place(LoginQueue* queue) : m_queue(queue) {}

        LoginQueue* m_queue = nullptr;
    };

    // places: checks at once (at least one); waiting: tries that may wait
    // in each of kAccount and kNobody.
    explicit LoginQueue(size_t places = DefaultPlaces(), size_t waiting = DefaultPlaces() * kWaitingPerPlace);

    // The process-wide queue of the web logins.
    static LoginQueue& Instance();
    // One per CPU the process may run on, at least one.
    [[nodiscard]] static size_t DefaultPlaces();

    // A place, once one is free; an empty one, at once, when the try's line
    // is full. account: the key of the account the try names (kKnown,
    // kAccount).
    [[nodiscard]] Place Enter(Line line, const std::string& account = {});

    // The tries that wait for a place now.
    [[nodiscard]] size_t Waiting() const;

private:
    struct Waiter {
        std::condition_variable granted;
        bool hasPlace = false;
        std::string knownAccount;  // set while it holds its account's known turn
    };

    void Leave();
    // The next try to get a place given back, taken out of its line; null
    // when none waits. The caller holds the lock.
    Waiter* NextLocked();

    const size_t m_places;
    const size_t m_maximumWaiting;
    mutable std::mutex m_lock;
    size_t m_taken = 0;
    std::deque<Waiter*> m_known;
    std::deque<Waiter*> m_account;
    std::deque<Waiter*> m_nobody;
    // The accounts with a try waiting in m_known.
    std::set<std::string> m_knownAccounts;
    // Whose turn it is of the two other lines.
    bool m_nobodysTurn = false;
};
