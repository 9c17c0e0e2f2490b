#pragma once
// What an import of a list file did: how many entries it added, which
// values it refused and why, or why the whole file was refused (then
// nothing changed).

#include <string>
#include <vector>

struct ListImportResult {
    struct Refusal {
        std::string value;
        std::string reason;
    };

    // Not empty: the file could not be read and no entry was added.
    std::string error;
    int added = 0;
    std::vector<Refusal> refused;

    [[nodiscard]] bool Failed() const { return !error.empty(); }
};
