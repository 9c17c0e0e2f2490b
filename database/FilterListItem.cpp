#include "database/FilterListItem.h"

#include "database/DatabaseSchema.h"

#include <array>
#include <optional>

namespace {

using Text = FilterFields::Text;

constexpr std::array<const char*, 10> kHeaderTypeNames = {
    "",
    "All fields",
    "E-mail From field",
    "E-mail To field",
    "E-mail Subject field",
    "E-mail Header fields",
    "E-mail Body fields",
    "",
    "",
    "",
};
constexpr std::array<const char*, 5> kSearchTypeNames = {"", "Text", "Regular Expression", "", ""};

template <size_t N>
std::string NameOf(const std::array<const char*, N>& names, int id)
{
    return id >= 0 && static_cast<size_t>(id) < N ? names[static_cast<size_t>(id)] : "";
}

bool IsSearchType(int searchTypeId)
{
    return searchTypeId == static_cast<int>(FilterSearch::kText) ||
           searchTypeId == static_cast<int>(FilterSearch::kRegularExpression);
}

}  // namespace

FilterListItem::FilterListItem(int id, int emailHeaderTypeId, int searchTypeId, std::string description,
                               std::string value, EmptyText emptyText)
    : m_id(id),
      m_emailHeaderTypeId(emailHeaderTypeId),
      m_searchTypeId(searchTypeId),
      m_description(std::move(description)),
      m_value(std::move(value)),
      m_emptyText(emptyText),
      m_prepared(m_value, searchTypeId)
{
}

std::optional<Text> FilterListItem::SearchedText(int emailHeaderTypeId)
{
    switch (static_cast<FilterField>(emailHeaderTypeId)) {
    case FilterField::kAllFields: return Text::kRaw;
    case FilterField::kFrom: return Text::kMailFrom;
    case FilterField::kTo: return Text::kTo;
    case FilterField::kSubject: return Text::kSubject;
    case FilterField::kHeaders: return Text::kHeaders;
    case FilterField::kBody: return Text::kBody;
    }
    return std::nullopt;
}

std::optional<Text> FilterListItem::SecondText(Text first)
{
    switch (first) {
    case Text::kRaw: return Text::kShownRaw;
    case Text::kMailFrom: return Text::kHeaderFrom;
    case Text::kHeaders: return Text::kShownHeaders;
    case Text::kBody: return Text::kShownBody;
    default: return std::nullopt;
    }
}

std::string FilterListItem::GetEmailHeaderTypeName() const
{
    return HeaderTypeName(m_emailHeaderTypeId);
}

std::string FilterListItem::GetSearchTypeName() const
{
    return SearchTypeName(m_searchTypeId);
}

std::string FilterListItem::HeaderTypeName(int emailHeaderTypeId)
{
    return NameOf(kHeaderTypeNames, emailHeaderTypeId);
}

std::string FilterListItem::SearchTypeName(int searchTypeId)
{
    return NameOf(kSearchTypeNames, searchTypeId);
}

bool FilterListItem::MatchesText(std::string_view text, uint64_t textBytes, bool asciiText) const
{
    if (text.empty() && m_emptyText == EmptyText::kNeverMatches) {
        return false;
    }
    if (m_searchTypeId == static_cast<int>(FilterSearch::kText)) {
        return m_prepared.MatchText(text, textBytes);
    }
    if (m_searchTypeId == static_cast<int>(FilterSearch::kRegularExpression)) {
        return m_prepared.MatchRegex(text, asciiText);
    }
    return false;
}

bool FilterListItem::Matches(FilterFields& fields) const
{
    if (!IsSearchType(m_searchTypeId)) {
        return false;
    }
    const std::optional<Text> searched = SearchedText(m_emailHeaderTypeId);
    if (!searched) {
        return MatchesText("", 0, true);
    }
    if (MatchesText(fields.Get(*searched), fields.Bytes(*searched), fields.IsAscii(*searched))) {
        return true;
    }
    const std::optional<Text> second = SecondText(*searched);
    return second && !fields.Repeats(*second, *searched) &&
           MatchesText(fields.Get(*second), fields.Bytes(*second), fields.IsAscii(*second));
}
