#pragma once
// Whether a client address may send mail for the envelope sender's domain
// by that domain's SPF record, in a reduced form: the answer is only pass
// or no pass. Understood terms: a, mx, ip4, include and redirect, bare or
// with "+"; every other term (other qualifiers, ptr, exists, ip6, exp,
// macros, capitals) is logged as not supported and does not pass, and "all"
// never passes. The first passing term ends the evaluation; an include or a
// redirect is evaluated where it stands, each one a level deeper, up to
// depth 10.
//
// The whole evaluation runs in the constructor, on the calling thread; its
// DNS questions are asked one after the other, each bounded by the DNS
// client's query time-out. A DNS failure gives an empty answer, a bad term
// no pass for that term: nothing is raised. An object is used by one
// thread and thrown away after GetResult.

#include "framework/net/Socket.h"

#include <string>

class SPFCheck : public Socket {
public:
    static constexpr int kMaximumDepth = 10;
    static constexpr int kSocketTimeoutMs = 20000;

    // An empty record is looked up in DNS for the domain: the sender's
    // domain when the sender holds an "@", else the fallback domain.
    SPFCheck(const std::string& ip, const std::string& sender, const std::string& domain, int depth,
             const std::string& record);
    ~SPFCheck() override = default;

    [[nodiscard]] bool GetResult() const { return m_pass; }

    // The text after the term's first ":" up to its first "/", or "".
    static std::string ParseDomain(const std::string& term);
    // The text from the term's first "/" on (slash and prefix length), or "".
    static std::string ParseCidr(const std::string& term);

private:
    bool process(const std::string& term, const std::string& ip);
    bool processA(const std::string& term, const std::string& ip);
    bool processMX(const std::string& term, const std::string& ip);
    bool processIP4(const std::string& term, const std::string& ip);
    bool processINCLUDE(const std::string& term, const std::string& ip);
    bool processREDIRECT(const std::string& term, const std::string& ip);
    bool checkDomain(const std::string& domain, const std::string& cidr, const std::string& ip);
    // include and redirect: the value after the first nameLength characters.
    bool processNested(const char* handler, const std::string& term, size_t nameLength, const std::string& ip);
    std::string LookUpRecord() const;

    bool m_pass = false;
    std::string m_sender;
    std::string m_domain;
    int m_depth;
};
