#pragma once
// A lenient, event-driven scanner of HTML text in UTF-16. It never fails:
// unclosed tags, quotes and comments end at the end of the text. Where it
// cuts text decides which words reach the mail's fingerprint, so its rules
// are fixed and must not be "improved". Runs on the caller's thread; holds
// no state between calls.

#include "mail/IHTMLHandler.h"

#include <string>
#include <string_view>

// Scans the text once and reports it to the handler, ending with
// OnEndOfDocument (also when an end tag's quote is never closed, which stops
// the scan).
void ParseHtml(IHTMLHandler& handler, std::u16string_view html);

// A to Z lower-cased; a to z, 0 to 9, ':' and '-' kept; every other unit
// dropped.
std::string LowerHtmlName(std::u16string_view name);
