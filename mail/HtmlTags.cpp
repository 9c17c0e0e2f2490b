#include "mail/HtmlTags.h"

#include <array>
#include <cstddef>

namespace {

struct TagRow {
    std::string_view name;
    bool breaksWords;
};

constexpr bool kBreaks = true;
constexpr bool kInline = false;

constexpr std::array<TagRow, 107> kTagRows{{
    {"a", kInline},          {"abbr", kInline},     {"acronym", kInline},    {"address", kInline},
    {"applet", kBreaks},     {"area", kInline},     {"b", kInline},          {"base", kInline},
    {"basefont", kInline},   {"bdo", kInline},      {"bgsound", kInline},    {"big", kInline},
    {"blink", kInline},      {"blockquote", kBreaks}, {"body", kBreaks},     {"br", kBreaks},
    {"button", kBreaks},     {"caption", kBreaks},  {"center", kBreaks},     {"cite", kInline},
    {"code", kInline},       {"col", kInline},      {"colgroup", kInline},   {"comment", kInline},
    {"dd", kBreaks},         {"del", kInline},      {"dfn", kInline},        {"dir", kBreaks},
    {"div", kBreaks},        {"dl", kBreaks},       {"dt", kBreaks},         {"em", kInline},
    {"embed", kBreaks},      {"fieldset", kBreaks}, {"font", kInline},       {"form", kBreaks},
    {"frame", kBreaks},      {"frameset", kBreaks}, {"h1", kBreaks},         {"h2", kBreaks},
    {"h3", kBreaks},         {"h4", kBreaks},       {"h5", kBreaks},         {"h6", kBreaks},
    {"head", kBreaks},       {"hr", kBreaks},       {"html", kBreaks},       {"i", kInline},
    {"iframe", kBreaks},     {"ilayer", kBreaks},   {"img", kBreaks},        {"input", kBreaks},
    {"ins", kInline},        {"isindex", kInline},  {"kbd", kInline},        {"keygen", kInline},
    {"label", kInline},      {"layer", kBreaks},    {"legend", kBreaks},     {"li", kBreaks},
    {"link", kInline},       {"listing", kInline},  {"map", kBreaks},        {"marquee", kBreaks},
    {"menu", kBreaks},       {"meta", kInline},     {"multicol", kInline},   {"nobr", kInline},
    {"noembed", kInline},    {"noframes", kInline}, {"noscript", kInline},   {"object", kBreaks},
    {"ol", kBreaks},         {"optgroup", kBreaks}, {"option", kBreaks},     {"p", kBreaks},
    {"param", kInline},      {"plaintext", kBreaks}, {"pre", kBreaks},       {"q", kBreaks},
    {"s", kInline},          {"samp", kInline},     {"script", kInline},     {"select", kBreaks},
    {"small", kInline},      {"spacer", kBreaks},   {"span", kInline},       {"strike", kInline},
    {"strong", kInline},     {"style", kInline},    {"sub", kInline},        {"sup", kInline},
    {"table", kBreaks},      {"tbody", kBreaks},    {"td", kBreaks},         {"textarea", kBreaks},
    {"tfoot", kBreaks},      {"th", kBreaks},       {"thead", kBreaks},      {"title", kBreaks},
    {"tr", kBreaks},         {"tt", kInline},       {"u", kInline},          {"ul", kBreaks},
    {"var", kInline},        {"wbr", kInline},      {"xmp", kBreaks},
}};

constexpr bool IsSortedByName()
{
    for (size_t i = 1; i < kTagRows.size(); ++i) {
        if (!(kTagRows[i - 1].name < kTagRows[i].name)) {
            return false;
        }
    }
    return true;
}

static_assert(IsSortedByName(), "tag rows must stay in name order");

constexpr size_t kLetters = 26;

// For each first letter a to z, the range of rows whose names start with
// it; looking a name up then compares a few rows only.
struct LetterRanges {
    std::array<size_t, kLetters + 1> start{};

    constexpr LetterRanges()
    {
        size_t row = 0;
        for (size_t letter = 0; letter <= kLetters; ++letter) {
            while (row < kTagRows.size() && static_cast<size_t>(kTagRows[row].name[0] - 'a') < letter) {
                ++row;
            }
            start[letter] = row;
        }
    }
};

constexpr LetterRanges kLetterRanges;

}  // namespace

void InitHtmlTags() {}

bool IsWordBreakingTag(std::string_view lowerName)
{
    if (lowerName.empty() || lowerName[0] < 'a' || lowerName[0] > 'z') {
        return false;
    }
    const auto letter = static_cast<size_t>(lowerName[0] - 'a');
    for (size_t row = kLetterRanges.start[letter]; row < kLetterRanges.start[letter + 1]; ++row) {
        if (kTagRows[row].name == lowerName) {
            return kTagRows[row].breaksWords;
        }
    }
    return false;
}
