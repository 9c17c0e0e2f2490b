#include "mail/Anonymizer.h"

#include "framework/Regex.h"
#include "framework/StringUtils.h"
#include "framework/Trim.h"

#include <array>
#include <cstring>
#include <utility>

namespace {

constexpr std::string_view kLocalAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789&_.-";
constexpr std::string_view kDomainAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-";

// Header fields that survive, matched at the start of the line in any case.
constexpr std::string_view kKeptFields[] = {"mime-version", "content-", "subject"};

constexpr std::string_view kBoundaryParameter = "boundary=\"";
constexpr std::string_view kBoundaryName = "boundary";
constexpr std::string_view kDelimiterStart = "--";
constexpr const char* kRecipientTrim = "<> ";
constexpr const char* kRecipientLocalTrim = "<@ ";

// Only lower-case schemes count; backslashes after the colon are accepted.
// Without UTF mode \w is ASCII; "\+-=" is the byte range '+' to '='.
constexpr std::string_view kUrlPattern = R"re(((https?):((//)|(\\))+[\w\d:#@%/;$()~_?\+-=\\.&]*))re";
// Every match of the pattern holds one of these before a colon.
constexpr std::string_view kSchemes[] = {"http", "https"};
constexpr std::string_view kSchemeSeparator = "://";
constexpr std::string_view kWebPrefix = "www.";

// Up to this many boundaries each is looked for in turn; beyond it the
// multi-pattern index keeps a delimiter line to a few passes.
constexpr size_t kDirectBoundarySearch = 8;

using ByteSet = std::array<bool, 256>;

constexpr ByteSet MakeByteSet(std::string_view members)
{
    ByteSet set{};
    for (char c : members) {
        set[static_cast<unsigned char>(c)] = true;
    }
    return set;
}

constexpr ByteSet kLocalBytes = MakeByteSet(kLocalAlphabet);
constexpr ByteSet kDomainBytes = MakeByteSet(kDomainAlphabet);
constexpr ByteSet kHostEndBytes = MakeByteSet(":?/");

// The host ends and ":?/" plus bytes the pattern never takes: blank, quotes,
// '>', control bytes, DEL and 8-bit bytes.
constexpr ByteSet MakeHostBoundBytes()
{
    ByteSet set = MakeByteSet(":?/ \"'>");
    for (int byte = 0; byte < 0x20; ++byte) {
        set[byte] = true;
    }
    for (int byte = 0x7f; byte < 0x100; ++byte) {
        set[byte] = true;
    }
    return set;
}

constexpr ByteSet kHostBoundBytes = MakeHostBoundBytes();

bool InSet(const ByteSet& set, char c)
{
    return set[static_cast<unsigned char>(c)];
}

// First occurrence of the pattern; an empty pattern occurs at 0. Candidates
// found by their first byte are compared directly, which is fastest on mail
// text; once they have cost about twice the text, glibc's two-way search
// (linear, but with a set-up cost per call) finishes the job, so a hostile
// line cannot make this quadratic.
size_t FindBytes(std::string_view text, std::string_view pattern)
{
    if (pattern.empty()) {
        return 0;
    }
    if (pattern.size() > text.size()) {
        return std::string_view::npos;
    }
    const size_t lastStart = text.size() - pattern.size();
    size_t budget = 2 * text.size();
    size_t from = 0;
    while (from <= lastStart) {
        const void* first = std::memchr(text.data() + from, pattern[0], lastStart - from + 1);
        if (first == nullptr) {
            return std::string_view::npos;
        }
        const size_t candidate = static_cast<const char*>(first) - text.data();
        if (std::memcmp(text.data() + candidate + 1, pattern.data() + 1, pattern.size() - 1) == 0) {
            return candidate;
        }
        if (budget < pattern.size()) {
            const void* found =
                memmem(text.data() + candidate, text.size() - candidate, pattern.data(), pattern.size());
            return found == nullptr ? std::string_view::npos : static_cast<const char*>(found) - text.data();
        }
        budget -= pattern.size();
        from = candidate + 1;
    }
    return std::string_view::npos;
}

// First occurrence of kBoundaryParameter. It ends in a quote, which is
// rare in mail text and absent from encoded data, so the quotes are what
// is searched for; the leftmost quote with the rest of the pattern before
// it marks the leftmost occurrence.
size_t FindBoundaryParameter(std::string_view line)
{
    const size_t quoteOffset = kBoundaryParameter.size() - 1;
    const std::string_view head = kBoundaryParameter.substr(0, quoteOffset);
    size_t from = quoteOffset;
    while (from < line.size()) {
        const void* quote = std::memchr(line.data() + from, '"', line.size() - from);
        if (quote == nullptr) {
            return std::string_view::npos;
        }
        const size_t position = static_cast<const char*>(quote) - line.data();
        if (line.substr(position - quoteOffset, quoteOffset) == head) {
            return position - quoteOffset;
        }
        from = position + 1;
    }
    return std::string_view::npos;
}

// The last '@' before the limit.
// A plain backward scan: a sanitizer's memrchr checks the whole range on
// every call, which made the walk over a line of many '@'s quadratic there.
size_t FindLastAt(std::string_view text, size_t limit)
{
    return limit == 0 ? std::string_view::npos : text.substr(0, limit).rfind('@');
}

bool HasLineEnds(std::string_view line)
{
    return std::memchr(line.data(), '\r', line.size()) != nullptr ||
           std::memchr(line.data(), '\n', line.size()) != nullptr;
}

// The first colon right after "http" or "https". Every match of the pattern
// has its scheme's colon there or later, and colons are rare in mail text,
// so most lines never reach the regular-expression engine.
std::optional<size_t> FindSchemeColon(std::string_view line)
{
    size_t from = 0;
    while (from < line.size()) {
        const void* colon = std::memchr(line.data() + from, ':', line.size() - from);
        if (colon == nullptr) {
            return std::nullopt;
        }
        const size_t position = static_cast<const char*>(colon) - line.data();
        const std::string_view before = line.substr(0, position);
        for (auto scheme : kSchemes) {
            if (before.ends_with(scheme)) {
                return position;
            }
        }
        from = position + 1;
    }
    return std::nullopt;
}

// When the first scheme's colon is followed by "//", the leftmost match
// starts with that scheme and its host is the text after the "//" up to the
// first ':', '?' or '/', or the first byte the pattern does not take. The
// length up to the first ':', '?', '/' or byte that is surely outside the
// pattern is therefore at least the host's length. Lines whose host cannot
// beat the longest so far are spared the engine; the others still get it.
std::optional<size_t> HostLengthBound(std::string_view line, size_t colon)
{
    if (line.substr(colon + 1, 2) != "//") {
        return std::nullopt;
    }
    size_t end = colon + 3;
    while (end < line.size() && !InSet(kHostBoundBytes, line[end])) {
        ++end;
    }
    return end - (colon + 3);
}

bool StartsWithNoCase(std::string_view text, std::string_view lowerPrefix)
{
    if (text.size() < lowerPrefix.size()) {
        return false;
    }
    for (size_t i = 0; i < lowerPrefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != lowerPrefix[i]) {
            return false;
        }
    }
    return true;
}

bool IsKeptField(std::string_view line)
{
    for (auto field : kKeptFields) {
        if (StartsWithNoCase(line, field)) {
            return true;
        }
    }
    return false;
}

// At least two non-empty labels; one final dot is allowed.
bool IsDomain(std::string_view domain)
{
    if (!domain.empty() && domain.back() == '.') {
        domain.remove_suffix(1);
    }
    if (domain.empty() || domain.front() == '.' || domain.back() == '.') {
        return false;
    }
    return domain.find('.') != std::string_view::npos && domain.find("..") == std::string_view::npos;
}

struct Candidate {
    size_t start;  // first byte of the local part
    size_t end;    // one past the domain
    bool isAddress;
};

// The local part runs back from the '@' and the domain forward from it. An
// '@' is outside both alphabets, so these runs never cross another '@': all
// the '@'s of a line together cost one pass over it.
Candidate CandidateAt(std::string_view line, size_t at)
{
    size_t start = at;
    while (start > 0 && InSet(kLocalBytes, line[start - 1])) {
        --start;
    }
    size_t end = at + 1;
    while (end < line.size() && InSet(kDomainBytes, line[end])) {
        ++end;
    }
    const bool isAddress = start < at && IsDomain(line.substr(at + 1, end - at - 1));
    return Candidate{start, end, isAddress};
}

}  // namespace

Anonymizer::Anonymizer() = default;

std::vector<std::string> Anonymizer::Anonymize(const std::vector<std::string>& rawLines, std::string_view recipients)
{
    SetRecipient(recipients);
    m_headerMode = true;
    m_keep = false;
    std::vector<std::string> output;
    output.reserve(rawLines.size());
    for (const auto& raw : rawLines) {
        AnonymizeLine(raw, output, rawLines.size());
    }
    return output;
}

std::vector<std::string> Anonymizer::Anonymize(std::string_view rawText, std::string_view recipients, size_t maxLines)
{
    SetRecipient(recipients);
    m_headerMode = true;
    m_keep = false;
    std::vector<std::string> output;
    size_t position = 0;
    std::string_view raw;
    while (NextLine(rawText, position, raw)) {
        AnonymizeLine(raw, output, maxLines);
    }
    return output;
}

void Anonymizer::AnonymizeLine(std::string_view raw, std::vector<std::string>& output, size_t maxLines)
{
    const auto keep = [&](std::string line) {
        if (output.size() < maxLines) {
            output.push_back(std::move(line));
        }
    };
    // Lines are copied only once they are known to be kept.
    std::string stripped;
    std::string_view view = raw;
    if (HasLineEnds(raw)) {
        stripped = StripCRLF(raw);
        view = stripped;
    }
    const auto take = [&] { return view.data() == stripped.data() ? std::move(stripped) : std::string(view); };
    if (m_headerMode) {
        if (view.empty()) {
            // Blank lines never end the header; leading ones are dropped.
            if (!output.empty()) {
                keep(std::string());
            }
            return;
        }
        const bool continuation = view[0] == ' ' || view[0] == '\t';
        if (continuation || view.find(':') != std::string_view::npos) {
            // A folded line shares the fate of the field it continues.
            m_keep = IsKeptField(view) || (continuation && m_keep);
            if (m_keep) {
                std::string line = RemoveRecipient(RenameBoundary(take()));
                ScanUrlHost(line);
                keep(std::move(line));
            } else {
                // A dropped line may be a body line that only looks like a
                // header field: its links still count for the block lists.
                ScanUrlHost(view);
            }
            return;
        }
        m_headerMode = false;
    }
    std::string line = RemoveRecipient(RemoveAddresses(RenameBoundary(take())));
    ScanUrlHost(line);
    keep(std::move(line));
}

void Anonymizer::SetRecipient(std::string_view recipients)
{
    m_recipient.clear();
    m_recipientLocal.clear();
    const size_t at = recipients.find('@');
    if (at == std::string_view::npos) {
        return;
    }
    // With several recipients this is the whole list, and the mailbox name
    // is the first recipient's: other sites fingerprint the same way.
    m_recipient = Trim(recipients, kRecipientTrim).ToString();
    m_recipientLocal = Trim(recipients.substr(0, at), kRecipientLocalTrim).ToString();
    m_recipientStartsWithLocal = m_recipient.starts_with(m_recipientLocal);
}

std::string Anonymizer::RenameBoundary(std::string line)
{
    if (!m_boundaries.empty() && line.starts_with(kDelimiterStart)) {
        if (const auto use = FindBoundaryUse(line)) {
            const auto& [entry, position] = *use;
            line.replace(position, entry->first.size(), entry->second);
            return line;
        }
    }
    const size_t parameter = FindBoundaryParameter(line);
    if (parameter == std::string::npos) {
        return line;
    }
    const size_t valueStart = parameter + kBoundaryParameter.size();
    const size_t valueEnd = valueStart < line.size() ? line.find('"', valueStart) : std::string::npos;
    if (valueEnd == std::string::npos) {
        return line;
    }
    std::string newName = std::string(kBoundaryName) + std::to_string(++m_boundaryCount);
    AddBoundary(line.substr(valueStart, valueEnd - valueStart), newName);
    // Whatever followed the closing quote is dropped with it.
    line.resize(valueStart);
    line += newName;
    line += '"';
    return line;
}

std::optional<std::pair<Anonymizer::BoundaryMap::const_iterator, size_t>> Anonymizer::FindBoundaryUse(
    std::string_view line) const
{
    // The first old value in byte order that occurs anywhere in the line
    // wins, even when a longer one occurs too.
    if (m_boundaries.size() <= kDirectBoundarySearch) {
        for (auto entry = m_boundaries.begin(); entry != m_boundaries.end(); ++entry) {
            const size_t position = FindBytes(line, entry->first);
            if (position != std::string_view::npos) {
                return std::make_pair(entry, position);
            }
        }
        return std::nullopt;
    }
    const auto hit = m_boundaryIndex.FindSmallest(line);
    if (!hit) {
        return std::nullopt;
    }
    return std::make_pair(m_boundaries.find(hit->pattern), hit->position);
}

void Anonymizer::AddBoundary(std::string oldValue, std::string newName)
{
    const auto [entry, inserted] = m_boundaries.insert_or_assign(std::move(oldValue), std::move(newName));
    if (!inserted || m_boundaries.size() <= kDirectBoundarySearch) {
        return;
    }
    if (m_boundaryIndex.Size() == 0) {
        for (const auto& [value, name] : m_boundaries) {
            m_boundaryIndex.Insert(value);
        }
        return;
    }
    m_boundaryIndex.Insert(entry->first);
}

std::optional<Anonymizer::AddressSpan> Anonymizer::FindAddress(std::string_view line)
{
    // The last address of the line is the one its rightmost fitting '@' makes.
    size_t limit = line.size();
    while (limit > 0) {
        const size_t at = FindLastAt(line, limit);
        if (at == std::string_view::npos) {
            break;
        }
        const Candidate candidate = CandidateAt(line, at);
        if (candidate.isAddress) {
            return AddressSpan{candidate.start, candidate.end - candidate.start};
        }
        limit = at;
    }
    return std::nullopt;
}

std::string Anonymizer::RemoveAddresses(std::string line)
{
    // Erasing the last address and searching again, until none is left, is
    // done here in one pass from the right. Erasing a span cannot make an
    // '@' on its right an address (the domain there is unchanged and was not
    // one), makes the '@' just before it lose its domain, and leaves every
    // '@' further left as it was, since their domains end before the span.
    // So the spans erased are those found walking left, each search resuming
    // two bytes before the span just found.
    if (std::memchr(line.data(), '@', line.size()) == nullptr) {
        return line;
    }
    // Kept text right of the spans found so far is gathered at the end of
    // the buffer, in [write, size); the search only reads left of it.
    const size_t size = line.size();
    size_t write = size;
    size_t pending = size;  // end of the text not yet placed
    size_t limit = size;
    while (limit > 0) {
        const size_t at = FindLastAt(line, limit);
        if (at == std::string::npos) {
            break;
        }
        const Candidate candidate = CandidateAt(line, at);
        if (!candidate.isAddress) {
            limit = at;
            continue;
        }
        const size_t kept = pending - candidate.end;
        write -= kept;
        std::memmove(line.data() + write, line.data() + candidate.end, kept);
        pending = candidate.start;
        limit = candidate.start > 0 ? candidate.start - 1 : 0;
    }
    if (pending == size) {
        return line;
    }
    std::memmove(line.data() + pending, line.data() + write, size - write);
    line.resize(pending + size - write);
    return line;
}

std::string Anonymizer::RemoveRecipient(std::string line) const
{
    if (line.empty() || m_recipient.empty() || m_recipientLocal.empty()) {
        return line;
    }
    // One occurrence only, of the whole text or else of the mailbox name.
    const size_t local = FindBytes(line, m_recipientLocal);
    if (local == std::string::npos && m_recipientStartsWithLocal) {
        return line;  // the whole text cannot occur either
    }
    // Where the whole text starts with the mailbox name, it cannot occur
    // before the name's first occurrence.
    const size_t from = m_recipientStartsWithLocal ? local : 0;
    const size_t whole = FindBytes(std::string_view(line).substr(from), m_recipient);
    if (whole != std::string::npos) {
        line.erase(from + whole, m_recipient.size());
    } else if (local != std::string::npos) {
        line.erase(local, m_recipientLocal.size());
    }
    return line;
}

void Anonymizer::ScanUrlHost(std::string_view line)
{
    const auto colon = FindSchemeColon(line);
    if (!colon) {
        return;
    }
    if (const auto bound = HostLengthBound(line, *colon); bound && *bound <= m_longestHost.size()) {
        return;
    }
    static const Regex url(kUrlPattern);
    const auto match = url.Search(line);
    if (!match || match->end == match->start) {
        return;
    }
    std::string_view host = line.substr(match->start, match->end - match->start);
    if (host.size() > 2) {
        const size_t separator = host.find(kSchemeSeparator);
        if (separator != std::string_view::npos) {
            host.remove_prefix(separator + kSchemeSeparator.size());
        }
    }
    // Backslashes leave no "://", and the scheme itself is then the host.
    size_t hostEnd = 0;
    while (hostEnd < host.size() && !InSet(kHostEndBytes, host[hostEnd])) {
        ++hostEnd;
    }
    host = host.substr(0, hostEnd);
    if (host.size() > 3 && host.starts_with(kWebPrefix)) {
        host.remove_prefix(kWebPrefix.size());
    }
    if (host.size() > m_longestHost.size()) {
        m_longestHost = host;
    }
}
