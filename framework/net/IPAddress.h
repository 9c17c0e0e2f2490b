#pragma once
// IPv4 helpers shared by the SMTP session, the IP lists, the SPF check and
// the block-list filter: private-range test, prefix and CIDR matching, the
// dotted and reversed text forms, and the block-list lookup.
// Addresses are 32-bit values in network byte order, as sockets hold them.
// All functions are reentrant; the block-list resolver slot is locked.

#include "framework/net/HostResolver.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// False for 127/8, 10/8, 172.16/12 and 192.168/16; true otherwise.
bool IsPublicIP(uint32_t address);

// Address texts are dotted quads as IPv4Address reads them: no octal, hex
// or short forms.

// The address equals ipText, or lies in the /8, /16 or /24 network ipText
// names ("127.0.0.0" matches every 127.x.y.z).
bool MatchIPPrefix(std::string_view ipText, uint32_t address);

// The address lies in "a.b.c.d/n" ("a.b.c.d" alone means /32). False for an
// empty part, a network that is not an address or is 0.0.0.0, and n > 32.
// A prefix length that is not a number throws std::invalid_argument.
bool MatchCIDR(std::string_view cidrText, uint32_t address);
bool MatchCIDRText(std::string_view cidrText, std::string_view ipText);

// The address a client connection counts as: from 127.0.0.1 alone, the
// address in the setting test_client_ip when it holds one, so that a test
// on loopback can play a client elsewhere while a test connecting from
// another loopback address plays a local one; any other peer as it is.
uint32_t CountedClientAddress(uint32_t peerAddress);

// "a.b.c.d"; with mode 2 the /16 network "a.b.0.0".
std::string IPToString(uint32_t address, int mode = 0);
// "d.c.b.a", the form block lists are asked with.
std::string ReverseIP(uint32_t address);

// True when the block list zone lists the address whose reversed text is
// reversedIp (an answer in 127.0.0.0/8, left in answer). False when the name
// does not resolve, whatever the reason. Any other answer throws
// RBLSocketException.
bool RBLLookup(const std::string& reversedIp, const std::string& zone, uint32_t& answer);

// How long the questions to the block lists of one mail may take, from the
// setting rbl_timeout (milliseconds, at least 1; default the DNS client's
// query time-out).
int BlockListWaitMs();

// The resolver of block-list names; by default the DNS client, so the
// configured DNS servers answer (never the machine's resolver library),
// each query waiting at most BlockListWaitMs() as it was when the resolver
// was made. Null puts the default back. For tests and start-up only.
void SetBlockListResolver(std::shared_ptr<HostResolver> resolver);
std::shared_ptr<HostResolver> GetBlockListResolver();
