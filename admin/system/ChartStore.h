#pragma once
// The charts the monitor page drew last, held in memory under the name of
// their content (the MD5 of the PNG). The page links each chart by that
// name and serves it itself, behind its own login: the address changes
// with what the chart shows, so a browser never shows an older chart from
// its cache, and no chart is a file anyone may fetch. The kKept charts kept
// last are held; an older one is gone.
//
// Process-wide; safe from any thread.

#include <cstddef>
#include <optional>
#include <string>

class ChartStore {
public:
    // Two page views of two charts each, a few times over.
    static constexpr size_t kKept = 16;

    // Holds the image (again the newest, when it was held already) and
    // answers its name: 32 lower-case hex digits.
    static std::string Keep(const std::string& png);
    // The image held under name; none when it is not held (any more).
    [[nodiscard]] static std::optional<std::string> Find(const std::string& name);
};
