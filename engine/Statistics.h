#pragma once
// The ten statistics the gateway counts, with their fixed ids: each id is
// the statistic's place in the registration order, so code that counts
// names the id directly. Start-up registers them once
// (ZarnStatThread::RegisterStats) after the database is open; the
// statistics thread adds them up.
//
// Thread safety: constants only.

#include <array>

enum class StatId : int {
    kProcessed = 0,
    kEmailsOk = 1,
    kVantrel = 2,
    kRbl = 3,
    kBlackListed = 4,
    kCustomFilter = 5,
    kGreyListed = 6,
    kEmptyEmailBody = 7,
    kReported = 8,
    kBayesian = 9,
};

// The names in id order, as the statistics table and the report line show them.
inline constexpr std::array<const char*, 10> kStatNames = {
    "Processed",    "Emails(ok)",  "Vantrel",          "RBL",      "Black listed",
    "Custom filter", "Grey listed", "Empty Email Body", "Reported", "Bayesian",
};
