#pragma once
// One custom filter rule as the filter caches hold it: the row id, the
// header type (which text of the mail it searches), the search type (text or
// regular expression), its unique description and its value, prepared once
// for matching (FilterValue). Matches tests the rule against one mail's
// texts:
//   header type 1 the raw mail and, when that does not match, the header
//   and body as a reader shows them (the texts of types 5 and 6, as one
//   text), 2 the envelope sender and, when that does not match, the header
//   From address, 3 the recipients, 4 the subject,
//   5 the header text and, when that does not match, the header as a
//   reader shows it, 6 the body text and then the body as a reader shows
//   it; any other type an empty text;
//   search type 1 the text test, 2 the regular-expression test, any other
//   never matches.
// The white rules never match an empty text; the black rules treat it as
// any other text. Records are shared through Pointer and never change.
//
// Thread safety: immutable; safe for concurrent use.

#include "database/FilterFields.h"
#include "database/FilterValue.h"
#include "framework/RefCount.h"

#include <optional>
#include <string>
#include <string_view>

class FilterListItem : public RefCount {
public:
    enum class EmptyText {
        kSearched,      // an empty text is searched like any other
        kNeverMatches,  // a rule never matches an empty text
    };

    [[nodiscard]] int GetId() const { return m_id; }
    [[nodiscard]] int GetEmailHeaderTypeId() const { return m_emailHeaderTypeId; }
    [[nodiscard]] int GetSearchTypeId() const { return m_searchTypeId; }
    [[nodiscard]] std::string GetDescription() const { return m_description; }
    [[nodiscard]] std::string GetValue() const { return m_value; }
    // "All fields" ... "E-mail Body fields" for 1 to 6, "" for any other id.
    [[nodiscard]] std::string GetEmailHeaderTypeName() const;
    // "Text" for 1, "Regular Expression" for 2, "" for any other id.
    [[nodiscard]] std::string GetSearchTypeName() const;
    // The same names by the ids.
    [[nodiscard]] static std::string HeaderTypeName(int emailHeaderTypeId);
    [[nodiscard]] static std::string SearchTypeName(int searchTypeId);

    // Whether the rule matches the mail whose texts fields fetches. Only the
    // texts the rule needs are fetched; what the fetch throws passes.
    [[nodiscard]] bool Matches(FilterFields& fields) const;

    // Why a regular-expression rule never matches (FilterValue::PatternError);
    // empty when it can.
    [[nodiscard]] std::string PatternError() const { return m_prepared.PatternError(); }

    // The test of one text by the rule's search type; textBytes and
    // asciiText summarise the text (FilterFields::Bytes, IsAscii).
    [[nodiscard]] bool MatchesText(std::string_view text, uint64_t textBytes, bool asciiText) const;

    // The value as the tests read it.
    [[nodiscard]] const FilterValue& GetPrepared() const { return m_prepared; }

    // The text a header type searches first; none for a type that searches
    // an empty text.
    [[nodiscard]] static std::optional<FilterFields::Text> SearchedText(int emailHeaderTypeId);
    // The text searched when the first does not match: the header From
    // address after the envelope sender, and the header, the body and the
    // whole mail as a reader shows them after the texts as received; none
    // for the others.
    [[nodiscard]] static std::optional<FilterFields::Text> SecondText(FilterFields::Text first);

protected:
    FilterListItem(int id, int emailHeaderTypeId, int searchTypeId, std::string description, std::string value,
                   EmptyText emptyText);

private:
    int m_id;
    int m_emailHeaderTypeId;
    int m_searchTypeId;
    std::string m_description;
    std::string m_value;
    EmptyText m_emptyText;
    FilterValue m_prepared;
};
