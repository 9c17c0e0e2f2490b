#pragma once
// The ten statistics the gateway counts, with their fixed ids: each id is
// the statistic's place in the registration order, so code that counts
// names the id directly. Start-up registers them once (RegisterStats) after
// the database is open; the statistics thread adds them up.
//
// Thread safety: RegisterStat and RegisterStats run on the start-up thread
// before the statistics thread starts; the ids and names are constants.

#include <array>
#include <string>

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

// Registers the statistic with the statistics thread and names it in the
// statistics table; answers its id. An empty name registers nothing (0).
int RegisterStat(const std::string& name);

// Registers the ten statistics in id order; only the first call counts.
void RegisterStats();
