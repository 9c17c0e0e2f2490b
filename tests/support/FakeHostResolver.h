#pragma once
// A host resolver for tests: answers from a fixed table of names and counts
// the questions, so no test reaches the machine's resolver.

#include "framework/net/HostResolver.h"

#include <arpa/inet.h>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class FakeHostResolver : public HostResolver {
public:
    // Addresses as dotted texts; an empty list makes the name unknown.
    void Add(const std::string& name, const std::vector<std::string>& addresses)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_names[name] = addresses;
    }

    HostLookup Resolve(const std::string& name) override
    {
        ++m_questions;
        std::lock_guard<std::mutex> lock(m_lock);
        HostLookup lookup;
        const auto found = m_names.find(name);
        if (found != m_names.end()) {
            for (const std::string& text : found->second) {
                in_addr address{};
                inet_pton(AF_INET, text.c_str(), &address);
                lookup.addresses.push_back(address.s_addr);
            }
            lookup.canonicalName = name;
        }
        if (lookup.addresses.empty()) {
            lookup.error = "Name or service not known";
        }
        return lookup;
    }

    int Questions() const { return m_questions.load(); }

private:
    std::mutex m_lock;
    std::map<std::string, std::vector<std::string>> m_names;
    std::atomic<int> m_questions{0};
};

}  // namespace testsupport
