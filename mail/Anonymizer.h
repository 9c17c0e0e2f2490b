#pragma once
// Turns the raw lines of one mail into its anonymised lines, the only form of
// a mail that leaves the site: header fields other than MIME and Subject are
// dropped, MIME boundaries get neutral names, addresses and the recipient's
// mailbox name are erased from the body. The fingerprint other sites compare
// is computed over these lines, so every rule here is kept byte for byte,
// odd ones included; GetVersion names this exact behaviour. On the way the
// longest web host named in any line of the mail, kept or dropped, is noted
// for the URI block lists.
//
// Made for one mail, used once, then dropped. Not safe for concurrent use.
// Every step is linear in the length of its line, whatever the line holds;
// the boundary search adds a factor of log2 of the boundaries declared.

#include "mail/PatternSet.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Anonymizer {
public:
    static constexpr int kVersion = 101;

    struct AddressSpan {
        size_t position;
        size_t length;
    };

    Anonymizer();

    int GetVersion() const { return kVersion; }

    // The anonymised lines of a mail. The recipient text is the mail's
    // envelope recipients, each in angle brackets, separated by blanks.
    [[nodiscard]] std::vector<std::string> Anonymize(const std::vector<std::string>& rawLines,
                                                     std::string_view recipients);
    // The same over a whole mail text cut into lines as SplitLines does,
    // keeping at most maxLines of the result: every line is still read (the
    // boundaries and the longest host depend on all of them), but the mail
    // is never held a second time.
    [[nodiscard]] std::vector<std::string> Anonymize(std::string_view rawText, std::string_view recipients,
                                                     size_t maxLines);

    std::string GetLongestHost() const { return m_longestHost; }

    // One raw line of Anonymize; appends what it keeps to output while
    // output holds fewer than maxLines.
    void AnonymizeLine(std::string_view raw, std::vector<std::string>& output, size_t maxLines);

    // The steps of Anonymize.
    void SetRecipient(std::string_view recipients);
    [[nodiscard]] std::string RenameBoundary(std::string line);
    [[nodiscard]] static std::string RemoveAddresses(std::string line);
    // The last address of the line.
    [[nodiscard]] static std::optional<AddressSpan> FindAddress(std::string_view line);
    [[nodiscard]] std::string RemoveRecipient(std::string line) const;
    void ScanUrlHost(std::string_view line);

private:
    using BoundaryMap = std::map<std::string, std::string, std::less<>>;

    // The entry whose old value occurs in the line, and where.
    std::optional<std::pair<BoundaryMap::const_iterator, size_t>> FindBoundaryUse(std::string_view line) const;
    void AddBoundary(std::string oldValue, std::string newName);

    std::string m_recipient;
    std::string m_recipientLocal;
    bool m_recipientStartsWithLocal = false;
    std::string m_longestHost;
    BoundaryMap m_boundaries;  // old value -> new name, in byte order
    int m_boundaryCount = 0;
    // Where Anonymize is in the mail: still in the header, and whether the
    // header field under way is kept.
    bool m_headerMode = true;
    bool m_keep = false;
    // Mirrors the keys of m_boundaries once there are too many of them to
    // try one by one on every delimiter line.
    PatternSet m_boundaryIndex;
};
