#pragma once
// What an import of a list file did: how many entries it added, which
// values it refused and why, which a stop of the service left out, or why
// the whole file was refused (then nothing changed).

#include <cstddef>
#include <string>
#include <vector>

struct ListImportResult {
    struct Refusal {
        std::string value;
        std::string reason;
    };

    // The values a stop left out: a stop can leave most of a large file
    // out, so the answer names their count and the first few, and the log
    // line that says how far the import got, never every one.
    struct LeftByStop {
        static constexpr size_t kShown = 10;

        size_t count = 0;
        std::vector<std::string> first;
        std::string logged;

        void Add(const std::string& value)
        {
            ++count;
            if (first.size() < kShown) {
                first.push_back(value);
            }
        }
    };

    // Not empty: the file could not be read and no entry was added.
    std::string error;
    int added = 0;
    std::vector<Refusal> refused;
    LeftByStop leftByStop;

    [[nodiscard]] bool Failed() const { return !error.empty(); }
};
