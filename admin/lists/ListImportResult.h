#pragma once
// What an import of a list file did: the values it stored, those the list
// held already, those it refused and why, those a stop of the service left
// out, or why the whole file was refused (then nothing changed). A file
// can hold a whole list, so each kind is kept as its count and its first
// few values (kShown), never every value: the page's answer says the
// result in a few lines.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct ListImportResult {
    static constexpr size_t kShown = 10;

    struct Refusal {
        std::string value;
        std::string reason;
    };

    // A count and the first few of what it counts.
    template <class Item>
    struct Sample {
        size_t count = 0;
        std::vector<Item> first;

        void Add(Item item)
        {
            ++count;
            if (first.size() < kShown) {
                first.push_back(std::move(item));
            }
        }
        [[nodiscard]] bool empty() const { return count == 0; }
    };

    // The values a stop left out, and the log line that says how far the
    // import got.
    struct LeftByStop : Sample<std::string> {
        std::string logged;
    };

    // Not empty: the file could not be read and no entry was added.
    std::string error;
    Sample<std::string> added;
    Sample<std::string> listed;
    Sample<Refusal> refused;
    LeftByStop leftByStop;

    [[nodiscard]] bool Failed() const { return !error.empty(); }
    // The service's stop ended the import before its last value.
    [[nodiscard]] bool Stopped() const { return !leftByStop.empty(); }
    // The answer to a file refused whole.
    [[nodiscard]] static ListImportResult Refused(std::string why)
    {
        ListImportResult result;
        result.error = std::move(why);
        return result;
    }
};
