#pragma once
// Whether a client address may send mail for the envelope sender's domain
// by that domain's SPF record, in a reduced form: the answer is only pass
// or no pass. The record is read whole first (SPFRecord): one that breaks
// the record grammar anywhere, or a domain with two SPF records, ends the
// evaluation as no pass with a Warning naming the domain. Understood terms:
// a, mx, ip4, include and redirect, bare or with "+"; every other term
// (other qualifiers, ptr, exists, ip6, exp, unknown modifiers, capitals) is
// logged as not supported and does not pass, and "all" never passes. The
// first passing term ends the evaluation; an include or a redirect is
// evaluated where it stands, one level deeper than the record that names
// it, up to depth 10.
//
// The sender's domain, and so its DNS, is chosen by whoever sends the mail,
// so one evaluation, include tree and all, is bounded as SPF practice does
// it: at most kMaximumLookupTerms terms that ask DNS (a, mx, include,
// redirect), at most kMaximumMXHosts host names looked up per mx (an answer
// naming more ends the check before the first is asked), at most
// kMaximumVoidLookups questions that find nothing (an answer without
// records or a name error; a time-out or a failed question is no void
// lookup), and one deadline for all its questions (the setting spf_timeout
// in ms; a question near it waits only for the time left, and once less
// than a millisecond is left, or a question that had all of it timed out,
// nothing more is asked).
// Past any of them the evaluation ends as no pass, with one Warning naming
// the domain. A record that includes or redirects to its own domain is the
// sender's fault too: a Warning, and no pass for that term.
//
// The whole evaluation runs in the constructor, on the calling thread; its
// DNS questions are asked one after the other. A DNS failure gives an empty
// answer: nothing is raised. The deadline is read on the process's clock.
// An object is used by one thread and thrown away after GetResult.

#include "engine/SPFRecord.h"
#include "framework/Clock.h"
#include "framework/net/Socket.h"

#include <chrono>
#include <optional>
#include <string>

class DNSSocket;

class SPFCheck : public Socket {
public:
    static constexpr int kMaximumDepth = 10;
    static constexpr int kSocketTimeoutMs = 20000;
    static constexpr int kMaximumLookupTerms = 10;
    static constexpr int kMaximumMXHosts = 10;
    static constexpr int kMaximumVoidLookups = 2;

    // An empty record is looked up in DNS for the domain: the sender's
    // domain when the sender holds an "@", else the fallback domain. The
    // check's time (spf_timeout) runs on the process's clock.
    SPFCheck(const std::string& ip, const std::string& sender, const std::string& domain, int depth,
             const std::string& record);
    ~SPFCheck() override = default;

    [[nodiscard]] bool GetResult() const { return m_pass; }

    // The text after the term's first ":" up to its first "/", or "".
    static std::string ParseDomain(const std::string& term);
    // The text from the term's first "/" on (slash and prefix length), or "".
    static std::string ParseCidr(const std::string& term);

private:
    // What one evaluation may still spend, shared by its include tree.
    struct Budget {
        std::string domain;  // the domain the check is about
        int lookupTerms = 0;
        int voidLookups = 0;
        fwk::Clock::SteadyTime deadline;
        int questionWaitMs = 0;  // the DNS client's own wait, dns_timeout
        bool ended = false;
    };

    // A nested evaluation (include, redirect) that spends its parent's budget.
    SPFCheck(const std::string& ip, const std::string& domain, int depth, Budget& budget);

    void Evaluate(const std::string& ip, const std::string& record);
    bool process(const SPFRecord::Term& term, const std::string& ip);
    bool processA(const std::string& term, const std::string& ip);
    bool processMX(const std::string& term, const std::string& ip);
    bool processIP4(const std::string& term, const std::string& ip);
    bool processINCLUDE(const std::string& term, const std::string& ip);
    bool processREDIRECT(const std::string& term, const std::string& ip);
    bool checkDomain(const std::string& domain, const std::string& cidr, const std::string& ip);
    // include and redirect: the value after the first nameLength characters.
    bool processNested(const char* handler, const std::string& term, size_t nameLength, const std::string& ip);
    std::string LookUpRecord();

    // The limits: false once the evaluation has ended, and when this step
    // would pass a limit (which ends it, with the Warning).
    bool SpendLookupTerm();
    bool MayAsk() { return NextWait().has_value(); }
    // The wait for the next answer in ms: the time left, at most the DNS
    // client's own wait. The one place that reads the clock: none once
    // less than a millisecond is left, which ends the check.
    std::optional<int> NextWait();
    // Judges how the question asked with that wait ended: an answer that
    // found nothing is a void lookup; a time-out with all the time left
    // ends the check; a failure only gives no records.
    bool CountAnswer(const DNSSocket& dns, int wait, bool empty);
    void End(const std::string& reason);
    [[nodiscard]] bool Ended() const { return m_budget->ended; }

    bool m_pass = false;
    std::string m_sender;
    std::string m_domain;
    int m_depth;
    Budget m_ownBudget;
    Budget* m_budget = &m_ownBudget;
};
