#include "framework/Regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace {

// Bounds on the work of one search.
constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 10000;

// The local part may hold 8-bit bytes (an unencoded "jörg@..."): the address
// must not shrink to the ASCII text after them. Such a part starts where
// neither a word character nor an 8-bit byte precedes it.
constexpr const char* kEmailPattern =
    "(?:\\b|(?<![a-zA-Z0-9_\\x80-\\xff])(?=[\\x80-\\xff]))[a-zA-Z0-9-_\\.&\\x80-\\xff]+@[a-zA-Z0-9-_]+\\.[a-zA-Z0-9-_\\.]+\\b";
constexpr const char* kEmailCharactersPattern = "^([0-9a-zA-Z@._+-])+$";
constexpr const char* kDigitsPattern = "^[0-9]+$";

}  // namespace

struct Regex::Code {
    pcre2_code* code = nullptr;
    pcre2_match_context* context = nullptr;
    bool jit = false;

    ~Code()
    {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

Regex::Regex(std::string_view pattern, unsigned flags)
{
    uint32_t options = 0;
    if (flags & kCaseInsensitive) options |= PCRE2_CASELESS;
    // Without multi-line mode "$" means the very end, not before a last LF.
    options |= (flags & kMultiline) ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;
    if (flags & kCharacters) {
        // A byte of no character is a barrier a match cannot cross, never
        // an error; "\C" would cut a character in two. Letters are letters
        // whatever their script: "\w", "\b", "\d" and the POSIX classes
        // read Unicode's properties.
        options |= PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_NEVER_BACKSLASH_C | PCRE2_UCP;
    }

    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                     &errorCode, &errorOffset, nullptr);
    if (code == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(errorCode, message, sizeof(message));
        m_error = std::string(reinterpret_cast<const char*>(message)) + " at offset " + std::to_string(errorOffset);
        return;
    }
    auto compiled = std::make_unique<Code>();
    compiled->code = code;
    compiled->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    compiled->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(compiled->context, kMatchLimit);
    pcre2_set_depth_limit(compiled->context, kDepthLimit);
    m_code = std::move(compiled);
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

namespace {

// Room for the whole match and the first groups; a pattern with more groups
// still reports its whole match (pcre2_match then answers 0).
constexpr uint32_t kMatchPairs = 16;

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// One block per thread, reused by every search of that thread.
pcre2_match_data* ThreadMatchData()
{
    thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create(kMatchPairs, nullptr));
    return data.get();
}

}  // namespace

std::optional<Regex::Match> Regex::Search(std::string_view text, size_t start) const
{
    pcre2_match_data* data = ThreadMatchData();
    if (!m_code || start > text.size() || data == nullptr) {
        return std::nullopt;
    }
    const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    int result = pcre2_match(m_code->code, subject, text.size(), start, 0, data, m_code->context);
    if (result == PCRE2_ERROR_JIT_STACKLIMIT) {
        // The machine stack of the compiled form ran out: try the interpreter,
        // which keeps its own bounded frames.
        result = pcre2_match(m_code->code, subject, text.size(), start, PCRE2_NO_JIT, data, m_code->context);
    }
    if (result < 0) {
        return std::nullopt;  // no match, or a limit was reached
    }
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data);
    return Match{vector[0], vector[1]};
}

bool RegexMatch(std::string_view text, std::string_view pattern)
{
    return Regex(pattern).IsMatch(text);
}

namespace {

std::string ExtractWith(const Regex& regex, std::string_view text, std::string_view separator, int count)
{
    std::string result;
    if (text.empty() || !regex.IsValid()) {
        return result;
    }
    int found = 0;
    size_t position = 0;
    while (position <= text.size()) {
        const auto match = regex.Search(text, position);
        if (!match) {
            break;
        }
        if (found > 0) {
            result.append(separator);
        }
        result.append(text.substr(match->start, match->end - match->start));
        ++found;
        if (count > 0 && found >= count) {
            break;
        }
        // An empty match must still move the search on.
        position = match->end > match->start ? match->end : match->end + 1;
    }
    return result;
}

}  // namespace

std::string RegexExtract(std::string_view text, std::string_view pattern, std::string_view separator, int count)
{
    return ExtractWith(Regex(pattern, Regex::kCaseInsensitive | Regex::kMultiline), text, separator, count);
}

std::string FindEmailAddress(std::string_view text)
{
    static const Regex email(kEmailPattern, Regex::kCaseInsensitive | Regex::kMultiline);
    return ExtractWith(email, text, "", 1);
}

bool IsEmailCharacters(std::string_view text)
{
    static const Regex characters(kEmailCharactersPattern);
    return characters.IsMatch(text);
}

bool IsDigits(std::string_view text)
{
    static const Regex digits(kDigitsPattern);
    return digits.IsMatch(text);
}
