#include "tests/support/HostileSPFZone.h"

#include <algorithm>

namespace testsupport {
namespace {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeMX = 15;
constexpr uint16_t kTypeTXT = 16;
constexpr int kNameError = 3;
constexpr size_t kLongestString = 255;
constexpr int kMXTerms = 250;
constexpr int kMixedMXTerms = 25;
constexpr int kIncludeTerms = 12;
constexpr int kMixedIncludeTerms = 10;
constexpr int kMXHosts = 40;

bool IsUnder(const std::string& name, const std::string& domain)
{
    return name == domain || (name.size() > domain.size() && name.ends_with("." + domain));
}

std::string Includes(const std::string& domain, int count)
{
    std::string terms;
    for (int index = 1; index <= count; ++index) {
        terms += " include:i" + std::to_string(index) + "." + domain;
    }
    return terms;
}

std::string Repeated(const std::string& term, int count)
{
    std::string terms;
    for (int index = 0; index < count; ++index) {
        terms += " " + term;
    }
    return terms;
}

// A TXT text longer than one string is sent as several.
std::vector<std::string> Strings(const std::string& text)
{
    std::vector<std::string> strings;
    for (size_t start = 0; start < text.size(); start += kLongestString) {
        strings.push_back(text.substr(start, kLongestString));
    }
    return strings;
}

// The hosts are "h<n>." and the question's own name, written with a
// pointer to it, so that 40 of them fit one answer.
void AddHosts(DNSReplyBuilder& reply)
{
    for (int index = 0; index < kMXHosts; ++index) {
        const std::string label = "h" + std::to_string(index);
        std::string data;
        DNSReplyBuilder::AppendUInt16(data, 10);
        data.push_back(static_cast<char>(label.size()));
        data += label;
        data += std::string("\xC0\x0C", 2);
        reply.AddRecord(DNSReplyBuilder::kQuestionName, kTypeMX, data);
    }
}

std::string Answer(const DNSQuestion& question)
{
    std::string name = question.name;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string root = HostileSPFZone::kDomain;
    const std::string mx = HostileSPFZone::SenderDomain("mx");
    const std::string include = HostileSPFZone::SenderDomain("include");
    const std::string mixed = HostileSPFZone::SenderDomain("mixed");
    DNSReplyBuilder reply(question);
    if (question.type == kTypeA && IsUnder(name, root) && name.starts_with("h")) {
        return reply.AddA("@", "198.51.100.99").Bytes();
    }
    if (question.type == kTypeMX && (name == mx || IsUnder(name, mixed))) {
        AddHosts(reply);
        return reply.Bytes();
    }
    if (question.type == kTypeTXT && name == mx) {
        return reply.AddTXT("@", Strings("v=spf1" + Repeated("mx", kMXTerms))).Bytes();
    }
    // The included names lie under the asking one: never the record's own
    // domain, so only the limits end the tree.
    if (question.type == kTypeTXT && IsUnder(name, include)) {
        return reply.AddTXT("@", Strings("v=spf1" + Includes(name, kIncludeTerms))).Bytes();
    }
    if (question.type == kTypeTXT && IsUnder(name, mixed)) {
        return reply
            .AddTXT("@", Strings("v=spf1" + Includes(name, kMixedIncludeTerms) + Repeated("mx", kMixedMXTerms)))
            .Bytes();
    }
    return reply.SetResponseCode(kNameError).Bytes();
}

}  // namespace

FakeDNSServer::Handler HostileSPFZone::Handler()
{
    return [](const DNSQuestion& question) { return std::vector<FakeDNSServer::Datagram>{{Answer(question), false}}; };
}

std::string HostileSPFZone::SenderDomain(const std::string& record)
{
    return record + "." + kDomain;
}

size_t HostileSPFZone::CountQuestions(const std::vector<DNSQuestion>& questions)
{
    return static_cast<size_t>(std::count_if(questions.begin(), questions.end(), [](const DNSQuestion& question) {
        return IsUnder(question.name, kDomain);
    }));
}

}  // namespace testsupport
