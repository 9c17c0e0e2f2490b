#pragma once
// The DNS of a sender who wants the SPF check to ask without end, served
// by a FakeDNSServer handler: under kDomain, three records known to cost a
// check without bounds thousands to a million questions.
//   mx.<kDomain>:      a record of 250 "mx" terms, each MX answer 40 hosts;
//   include.<kDomain>: every name under it has 12 includes of names under
//                      that name;
//   mixed.<kDomain>:   every name under it has 10 includes of names under
//                      that name, then 25 "mx" terms, each MX answer 40 hosts.
// Every host has an address, never the client's; any other name is
// answered NXDOMAIN. Pure functions of the question: safe from the server's
// thread.

#include "tests/support/FakeDNSServer.h"

#include <string>
#include <vector>

namespace testsupport {

class HostileSPFZone {
public:
    static constexpr const char* kDomain = "hostile.example";
    static constexpr const char* kRecordNames[] = {"mx", "include", "mixed"};

    // The handler to install with FakeDNSServer::SetHandler.
    static FakeDNSServer::Handler Handler();
    // The sender domain of one record ("mx", "include" or "mixed").
    static std::string SenderDomain(const std::string& record);
    // The questions asked about names under kDomain.
    static size_t CountQuestions(const std::vector<DNSQuestion>& questions);
};

}  // namespace testsupport
