#pragma once
// The verdict on one mail as one value: what the filter chain decided (the
// result, the spam flag, the deciding reason), the flags its steps set on
// the way (pass, upload), what the outcome keeps of the mail (the
// quarantine with its reason code, the Bayesian corpus, the delivered copy)
// and the ids of the rows it stored. The chain fills it, VerdictRecorder
// writes its rows, and the SMTP session acts on it: nothing of the verdict
// travels any other way.
//
// A plain value owned by one session thread.

#include "engine/MilterResult.h"

#include <optional>
#include <string>

struct Verdict {
    // The id of a row the outcome did not store.
    static constexpr const char* kNoId = "0";

    MilterResult result = MilterResult::kContinue;
    // A filter judged the mail spam. Never cleared once set; a mail passed
    // all the same carries it in its status header.
    bool spam = false;
    // Deliver whatever the filters say (bypass, spam pass-through).
    bool pass = false;
    // Upload the mail to the cloud service should it end up spam.
    bool upload = false;
    // The deciding reason; "Not Found in filters" for a clean mail that no
    // filter named.
    std::string reason;
    // "<reason>: IP(<client>)" once a filter named the reason: the start of
    // the tracking row's description and of the refusal's reason.
    std::string description;

    // A refused mail goes to the quarantine; the cloud cache clears this for
    // a duplicate when duplicates are not kept.
    bool quarantine = true;
    // The quarantine row's reason code (QuarantineReason).
    int quarantinedBy = 0;
    // The Bayesian corpus learns the mail as spam or good
    // (BayesianTable::kSpam, kGood), unless the corpus is full.
    std::optional<int> learnAs;
    // A copy of the delivered mail is kept for its report-spam link.
    bool keepDelivered = false;

    // The rows stored: their ids as decimal text.
    std::string bayesianId = kNoId;
    std::string deliveredId = kNoId;
    // The quarantine could not take the refused mail: the session defers it
    // instead, so the sender keeps it.
    bool quarantineFailed = false;
};
