#pragma once
// The table of known HTML tags and whether each one breaks words: text on
// both sides of a word-breaking tag never joins into one word. The table is
// built once (InitHtmlTags, or on first use) and only read afterwards; safe
// for concurrent use.

#include <string_view>

// Builds the table ahead of the first mail.
void InitHtmlTags();

// Whether the lower-cased tag name breaks words; unknown tags do not.
bool IsWordBreakingTag(std::string_view lowerName);
