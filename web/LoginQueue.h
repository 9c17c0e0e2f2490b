#pragma once
// Bounds the password checks of logins that run at once to about one per
// core, so that a flood of tries cannot slow every login to seconds. A try
// takes a place before its check and gives it back after. While every
// place is taken a try waits: one from an address its account logged in
// from lately goes before all others, and always waits its turn; the
// others wait in a line of bounded length, first come first served, and
// are turned away at once while the line is full, so a flood ties up only
// a few connection threads.
//
// Safe from any thread: one lock guards the counts, held only to read and
// change them (a waiting try sleeps without it), never during a check.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

class LoginQueue {
public:
    // How many tries of others may wait per place.
    static constexpr size_t kWaitingPerPlace = 2;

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

    // places: checks at once (at least one); waiting: tries of others that
    // may wait for one.
    explicit LoginQueue(size_t places = DefaultPlaces(), size_t waiting = DefaultPlaces() * kWaitingPerPlace);

    // The process-wide queue of the web logins.
    static LoginQueue& Instance();
    // One per core of the machine, at least one.
    [[nodiscard]] static size_t DefaultPlaces();

    // A place, once one is free; an empty one, at once, for a try from an
    // address that is not known while the line of others is full.
    [[nodiscard]] Place Enter(bool fromKnownAddress);

    // The tries that wait for a place now.
    [[nodiscard]] size_t Waiting() const;

private:
    void Leave();

    const size_t m_places;
    const size_t m_maximumWaiting;
    mutable std::mutex m_lock;
    std::condition_variable m_freed;
    size_t m_taken = 0;
    size_t m_knownWaiting = 0;
    size_t m_othersWaiting = 0;
    // The line of others: the number the next one draws, and the number
    // whose turn it is.
    uint64_t m_nextNumber = 0;
    uint64_t m_turn = 0;
};
