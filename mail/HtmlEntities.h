#pragma once
// HTML character entities: decoding of named and numeric entities in UTF-16
// text, and the "entity text" in which the mail object keeps its subject,
// text and HTML views: plain ASCII in which every unit outside U+0020 to
// U+007F, and '"', '&', '<' and '>', is written as an entity.
// The tables are built once (InitHtmlEntities, or on first use) and only
// read afterwards; every function is safe for concurrent use.

#include <cstddef>
#include <string>
#include <string_view>

// The longest name of the table ("thetasym"): a longer one is in none, and
// reading stops there.
inline constexpr size_t kLongestHtmlEntityName = 8;

// Builds the name and code tables ahead of the first mail.
void InitHtmlEntities();

// The fingerprint's reading of entities, kept exactly as other sites read
// them (its HTML tokenizer): the text with every entity that has a
// non-zero value replaced by its code unit; an unknown or zero entity
// keeps its '&' as text. U+0000 is dropped. Every other reader of
// character references uses HtmlReference.
std::u16string DecodeHtmlEntities(std::u16string_view text);

// The fingerprint's reading of one entity at text[position], which holds
// a '&'. On a non-zero result, position moves past the entity and one ';'
// directly after it; on 0 (no entity) it stays. Numeric values wrap at 16
// bits.
[[nodiscard]] char16_t DecodeHtmlEntity(std::u16string_view text, size_t& position);

// The code of an entity name of the table ("ouml", case-sensitive), 0 for
// a name it does not hold.
[[nodiscard]] char16_t HtmlEntityCode(std::string_view name);

// The entity text of a UTF-16 text (a surrogate pair gives two numeric
// entities).
std::string ToEntityText(std::u16string_view text);

// The entity text a page shows: as ToEntityText, but a surrogate pair
// gives one numeric entity of its character ("&#128512;"), which a
// browser shows as that character. The fingerprint keeps ToEntityText.
std::string ToShownEntityText(std::u16string_view text);

// "&name;" when the code has a name, otherwise "&#<decimal>;".
std::string HtmlEntityFor(char16_t code);
