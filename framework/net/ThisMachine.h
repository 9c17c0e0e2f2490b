#pragma once
// What this machine offers a setting that names a host or a port: the
// addresses a host resolves to, as the program's sockets resolve it, in a
// bounded wait; whether an address is one of this machine's; and whether a
// listener could take an address and port. Addresses are IPv4 in host
// order. Stateless; safe from any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ThisMachine {
public:
    static constexpr std::chrono::seconds kLookupLimit{5};

    // The addresses a socket of the program would take for the host: a
    // dotted quad as it is, a name through the sockets' resolver
    // (Socket::GetHostResolver), and an empty host every address where
    // listening, the loopback address where connecting. Nothing when the
    // name does not resolve within limit.
    [[nodiscard]] static std::optional<std::vector<uint32_t>> Resolve(
        const std::string& host, bool listening, std::chrono::milliseconds limit = kLookupLimit);

    // The address reaches this machine: every address (0.0.0.0), the
    // loopback network or an address of one of its interfaces.
    [[nodiscard]] static bool HasAddress(uint32_t address);

    // A connection to the address reaches a listener on listenAddress, the
    // port being the same (0.0.0.0 as the address connected to is this
    // machine's loopback address).
    [[nodiscard]] static bool Reaches(uint32_t address, uint32_t listenAddress);

    enum class PortUse {
        kFree,
        kHeldHere,       // a listener of this process holds the port
        kHeldElsewhere,  // another program holds it
    };
    // Whether a listener of the program could take the address and port
    // now, tried as the listener binds (SO_REUSEADDR). A bind that fails
    // for another reason (a port below 1024 without the right) counts as
    // free: the service may start with rights this writer lacks.
    [[nodiscard]] static PortUse Listenable(uint32_t address, uint16_t port);
};
