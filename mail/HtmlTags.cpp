#include "mail/HtmlTags.h"

#include <array>
#include <unordered_map>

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

const std::unordered_map<std::string_view, bool>& Tags()
{
    static const auto tags = [] {
        std::unordered_map<std::string_view, bool> map;
        map.reserve(kTagRows.size());
        for (const auto& row : kTagRows) {
            map.emplace(row.name, row.breaksWords);
        }
        return map;
    }();
    return tags;
}

}  // namespace

void InitHtmlTags()
{
    Tags();
}

bool IsWordBreakingTag(std::string_view lowerName)
{
    const auto& tags = Tags();
    const auto found = tags.find(lowerName);
    return found != tags.end() && found->second;
}
