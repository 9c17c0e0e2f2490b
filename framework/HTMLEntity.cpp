/*
 * Finds an entity's text in one of two six-entry tables and returns the plain character paired
 * with it there.
 */
#include "framework/HTMLEntity.h"

#include <array>
#include <utility>

namespace {

using EntityTable = std::array<std::pair<std::string_view, char>, 6>;

constexpr EntityTable kNamedEntities = {{
    {"&nbsp;", ' '},
    {"&lt;", '<'},
    {"&gt;", '>'},
    {"&amp;", '&'},
    {"&quot;", '"'},
    {"&apos;", '\''},
}};

constexpr EntityTable kNumericEntities = {{
    {"&#160;", ' '},
    {"&#60;", '<'},
    {"&#62;", '>'},
    {"&#38;", '&'},
    {"&#34;", '"'},
    {"&#39;", '\''},
}};

}  // namespace

char HTMLEntity::GetChar() const
{
    if (m_entity.empty()) {
        return 0;
    }
    // "&#60;" has '#' at index 1 and is sought among the numeric entries, "&lt;" among the named
    // ones.
    const EntityTable& table = m_entity.size() > 1 && m_entity[1] == '#' ? kNumericEntities : kNamedEntities;
    for (const auto& [text, character] : table) {
        if (text == m_entity) {
            return character;
        }
    }
    return 0;
}
