#pragma once
// Whether a client address may send mail for the envelope sender's domain
// by that domain's SPF record. The record is evaluated as RFC 7208 section
// 4.6 says: its mechanisms in order, the first that matches decides by its
// qualifier ("+" or none pass, "-" fail, "~" softfail, "?" neutral), a
// "redirect" only when none matched, none at all neutral; the answer kept
// is only pass or no pass. Mechanism and modifier names are read in any
// letter case. Evaluated: all, include, a, mx, ip4, ip6 (never an IPv4
// client's), exists, and domain arguments with their macros (SPFMacro).
// Not evaluated: ptr (it would look up the client's host names) and the
// macro p: a "+ptr" (or bare ptr) matches nothing, any other ptr, and any
// p macro, ends the evaluation as no pass. A pass that an "all" decided
// (a record that lets every address send) is no pass either. "exp" and
// unknown modifiers change nothing.
//
// The record is read whole first (SPFRecord): one that breaks the record
// grammar anywhere, or a domain with two SPF records, ends the evaluation
// as no pass with a Warning naming the domain; so does an include of a
// domain without an SPF record, and a DNS question that fails or goes
// unanswered (the RFC's temporary error), which no later term can mend.
//
// The sender's domain, and so its DNS, is chosen by whoever sends the mail,
// so one evaluation, include tree and all, is bounded as SPF practice does
// it: at most kMaximumLookupTerms terms that ask DNS (a, mx, include, exists,
// ptr, redirect), at most kMaximumMXHosts host names looked up per mx (an
// answer naming more ends the check before the first is asked), at most
// kMaximumVoidLookups questions that find nothing (an answer without
// records or a name error), and one deadline for all its questions (the
// setting spf_timeout in ms; a question near it waits only for the time
// left, and once less than a millisecond is left nothing more is asked).
// Past any of them the evaluation ends as no pass, with one Warning naming
// the domain. A record that includes or redirects to its own domain is the
// sender's fault too: a Warning, and no pass.
//
// The whole evaluation runs in the constructor, on the calling thread; its
// DNS questions are asked one after the other. The deadline is read on the
// process's clock. An object is used by one thread and thrown away after
// GetResult.

#include "engine/SPFMacro.h"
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

    // The evaluation's result by RFC 7208 section 2.6, as far as this check
    // tells; kUnknown where a term it does not evaluate decided.
    enum class Result { kNone, kNeutral, kPass, kFail, kSoftFail, kTempError, kPermError, kUnknown };

    // An empty record is looked up in DNS for the domain: the sender's
    // domain when the sender holds an "@", else the fallback domain (the
    // HELO name, which the macro h stands for). The check's time
    // (spf_timeout) runs on the process's clock.
    SPFCheck(const std::string& ip, const std::string& sender, const std::string& domain, int depth,
             const std::string& record);
    ~SPFCheck() override = default;

    // A pass, unless an "all" decided it.
    [[nodiscard]] bool GetResult() const;
    [[nodiscard]] Result GetSPFResult() const { return m_result; }
    static const char* ResultName(Result result);

    // The domain of a mechanism's arguments (after its ":", before its
    // prefix lengths), or "".
    static std::string ParseDomain(const std::string& term);
    // Its IPv4 prefix length with its "/" ("/24" of "a:x.test/24//64"), or "".
    static std::string ParseCidr(const std::string& term);

private:
    // What one evaluation may still spend, and what it knows, shared by its
    // include tree.
    struct Budget {
        std::string domain;  // the domain the check is about
        SPFMacro::Facts facts;
        int lookupTerms = 0;
        int voidLookups = 0;
        fwk::Clock::SteadyTime deadline;
        int questionWaitMs = 0;  // the DNS client's own wait, dns_timeout
        bool ended = false;
        Result endResult = Result::kPermError;
        bool passedByAll = false;
    };
    // How a mechanism met the client; kEnded: the evaluation ended there
    // (the budget holds its result).
    enum class Match { kNo, kYes, kEnded };

    // A nested evaluation (include, redirect) that spends its parent's budget.
    SPFCheck(const std::string& ip, const std::string& domain, int depth, Budget& budget);

    Result Evaluate(const std::string& ip, const std::string& record);
    Result RunTerms(const SPFRecord& record, const std::string& ip);
    // The result of the mechanism that matched.
    Result Decide(const SPFRecord::Term& term);
    Match process(const SPFRecord::Term& term, const std::string& ip);
    Match processA(const std::string& term, const std::string& ip);
    Match processMX(const std::string& term, const std::string& ip);
    Match processIP4(const std::string& term, const std::string& ip);
    Match processINCLUDE(const std::string& term, const std::string& ip);
    Match processEXISTS(const std::string& term);
    Match processPTR(const SPFRecord::Term& term);
    Result processREDIRECT(const std::string& term, const std::string& ip);
    Match checkDomain(const std::string& domain, const std::string& cidr, const std::string& ip);
    // include and redirect: the record of the domain after the first
    // nameLength characters, evaluated one level deeper; no value once the
    // evaluation ended.
    std::optional<Result> processNested(const char* handler, const std::string& term, size_t nameLength,
                                        const std::string& ip);
    // The argument with its macros expanded; none, the evaluation ended,
    // when it cannot be.
    std::optional<std::string> ExpandDomain(const std::string& written);
    // The domain's one SPF record; none with result kNone when it has none,
    // or with the end's result.
    std::optional<std::string> LookUpRecord(Result& result);

    // The limits: false once the evaluation has ended, and when this step
    // would pass a limit (which ends it, with the Warning).
    bool SpendLookupTerm();
    bool MayAsk() { return NextWait().has_value(); }
    // The wait for the next answer in ms: the time left, at most the DNS
    // client's own wait. The one place that reads the clock: none once
    // less than a millisecond is left, which ends the check.
    std::optional<int> NextWait();
    // Judges how the question about name asked with that wait ended: an
    // answer that found nothing is a void lookup; a time-out or a failure
    // ends the check (a temporary error).
    bool CountAnswer(const DNSSocket& dns, const std::string& name, int wait, bool empty);
    // Ends the evaluation with the result, and a Warning naming the reason.
    void End(const std::string& reason, Result result);
    void Stop(Result result);
    [[nodiscard]] bool Ended() const { return m_budget->ended; }

    Result m_result = Result::kNone;
    std::string m_sender;
    std::string m_domain;
    int m_depth;
    Budget m_ownBudget;
    Budget* m_budget = &m_ownBudget;
};
