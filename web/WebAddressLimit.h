#pragma once
// The share of the web channels one client address may hold: at most half
// of max_web_channel connections at once, so that one client cannot starve
// the others. Loopback and trusted addresses are not limited. A connection
// takes a Slot before its channel starts serving it; the slot counts it
// until it is destroyed, and an address that holds its share already gets
// no slot (its connection is closed at once).
//
// A connection counts as the address CountedClientAddress gives, so a test
// on loopback can play an outside client.
//
// Thread safety: Take and the slots are safe from any thread; the counts
// are guarded by one process-wide lock.

#include <cstdint>
#include <optional>

class WebAddressLimit {
public:
    // One counted connection of an address; empty when default-made or
    // moved from.
    class Slot {
    public:
        Slot() = default;
        explicit Slot(uint32_t address) : m_address(address) {}
        ~Slot() { Release(); }
        Slot(Slot&& other) noexcept : m_address(other.m_address) { other.m_address.reset(); }
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        void Release();

    private:
        std::optional<uint32_t> m_address;
    };

    // Counts one more connection of the peer (network byte order); nothing
    // when the address already holds its share.
    [[nodiscard]] static std::optional<Slot> Take(uint32_t peerAddress);
    // The connections of any one limited address at most.
    [[nodiscard]] static int GetShare();
    // Loopback and trusted addresses are not limited.
    [[nodiscard]] static bool IsLimited(uint32_t address);
};
