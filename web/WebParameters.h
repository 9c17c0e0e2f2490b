#pragma once
// The query and form parameters of one request, with their URL decoding,
// and the three body slots "JsonData", "RawData" and "FileData". Names are
// case-sensitive and unique: a later value replaces an earlier one.
// Belongs to one request, on one thread.

#include <map>
#include <string>
#include <string_view>

class WebParameters {
public:
    static constexpr const char* kJsonData = "JsonData";
    static constexpr const char* kRawData = "RawData";
    static constexpr const char* kFileData = "FileData";

    // Adds the pairs of a text such as "a=b&c=d"; a piece without '=' gives
    // both name and value the whole piece. Throws WebException (400) on a
    // bad escape; the pairs before it are kept.
    void Parse(std::string_view text);
    // '+' becomes a blank and "%XY" the byte it names, in one pass. Throws
    // WebException (400) for a '%' not followed by two hex digits, and for
    // a NUL byte, raw or "%00" (one that closes the connection): no value
    // may cut a text short further on.
    static std::string Decode(std::string_view text);

    std::string Get(const std::string& name, const std::string& defaultValue) const;
    // The request named the parameter, with any value, the empty one too.
    [[nodiscard]] bool Has(const std::string& name) const;
    void Set(const std::string& name, std::string value);
    void Remove(const std::string& name);

private:
    std::map<std::string, std::string> m_values;
};
