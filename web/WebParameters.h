#pragma once
// The query and form parameters of one request, with their URL decoding,
// and the three body slots "JsonData", "RawData" and "FileData". Names are
// case-sensitive and unique: a later value replaces an earlier one.
//
// Every text is held once, as it came: a form's pairs are found in it when
// asked for and decoded then, so a body costs its own size and no map or
// decoded copy besides; a slot is the body itself. Escapes are checked
// when a text is added.
//
// Belongs to one request, on one thread.

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class WebParameters {
public:
    static constexpr const char* kJsonData = "JsonData";
    static constexpr const char* kRawData = "RawData";
    static constexpr const char* kFileData = "FileData";

    WebParameters() = default;
    // Views handed out point into the held texts.
    WebParameters(const WebParameters&) = delete;
    WebParameters& operator=(const WebParameters&) = delete;

    // Adds the pairs of a text such as "a=b&c=d" (kept as a copy); a piece
    // without '=' gives both name and value the whole piece; blanks around
    // a name or value go. Throws WebException (400) on a bad escape; the
    // pairs before it are kept.
    void Parse(std::string_view text);
    // A form body: held once, as the slot RawData and as pairs (which
    // replace the slot when one is named so). Throws as Parse.
    void ParseForm(std::string body);
    // '+' becomes a blank and "%XY" the byte it names, in one pass. Throws
    // WebException (400) for a '%' not followed by two hex digits, and for
    // a NUL byte, raw or "%00" (one that closes the connection): no value
    // may cut a text short further on.
    static std::string Decode(std::string_view text);

    std::string Get(const std::string& name, const std::string& defaultValue) const;
    // The value without a copy: valid as long as these parameters; nothing
    // when the request does not name it. An escaped value is decoded once,
    // at the first call.
    std::optional<std::string_view> View(std::string_view name) const;
    // The request named the parameter, with any value, the empty one too.
    [[nodiscard]] bool Has(const std::string& name) const;
    // The value, which the parameters then no longer hold: moved out when
    // it is a text of its own (an upload, a JSON body), else a copy;
    // nothing when absent. Views into a moved text end with it.
    std::optional<std::string> Take(std::string_view name);
    void Set(const std::string& name, std::string value);
    void Remove(const std::string& name);

private:
    // What was added, in order: the pairs of a text, one named value, or
    // a removal. A later entry wins over an earlier one.
    struct Entry {
        enum class Kind { kPairs, kValue, kRemoved } kind;
        std::string_view name;  // of a value or removal
        std::string_view text;  // the pairs, or the value
    };
    // A pair found in a text: its name and value as written (escaped).
    struct Found {
        std::string_view value;
        bool escaped;
    };

    // The held text that views will point into.
    std::string_view Hold(std::string text);
    void AddPairs(std::string_view text);
    // The last pair of the text named so.
    static std::optional<std::string_view> FindPair(std::string_view pairs, std::string_view name);
    // The value of the entry that decides the name; nothing when none names
    // it or the last one removed it.
    std::optional<Found> Lookup(std::string_view name) const;

    std::deque<std::string> m_texts;
    std::vector<Entry> m_entries;
    // Values decoded by View, kept for the views it handed out.
    mutable std::deque<std::string> m_decoded;
    mutable std::vector<const char*> m_decodedFrom;
};
