#pragma once
// The table of known HTML tags and whether each one breaks words: text on
// both sides of a word-breaking tag never joins into one word. The table is
// constant; safe for concurrent use.

#include <string_view>

// Kept for callers that prepare the tables at start; the table needs no set-up.
void InitHtmlTags();

// Whether the lower-cased tag name breaks words; unknown tags do not.
bool IsWordBreakingTag(std::string_view lowerName);
