#pragma once
// Decoding of RFC 2047 encoded words ("=?charset?Q?...?=", "=?charset?B?...?=")
// in header values, in two readings:
// - the one reader of every text a person or a rule is shown (the subject
//   shown, stored and judged, the header fields the rules search): words by
//   RFC 2047's grammar (a charset may carry an RFC 2231 language, "utf-8*en";
//   the encoded text holds no blank and no "?", so a word left open is text),
//   white space between two words dropped, and the bytes of adjacent words of
//   one charset ("utf-8" and "utf8" are one) joined before they are decoded;
// - the fingerprint's (DecodeEncodedWords, SplitEncodedWords), whose rules
//   are kept exactly: a word that does not parse stays text, a word without
//   "?=" runs to the end of the text.
// Pure functions, safe from any thread.

#include <string>
#include <string_view>
#include <vector>

enum class EncodedWordKind {
    Plain = 0,
    Q = 1,
    B = 2,
};

struct EncodedWordSegment {
    // As written in the word (without its language in the readers' cut);
    // empty for plain text.
    std::string charset;
    std::string bytes;    // decoded bytes of a word, or the plain text
    EncodedWordKind kind = EncodedWordKind::Plain;
};

// The fingerprint's reading of the value, as UTF-16. charset is the
// message's declared charset, used for plain text and for words that name
// none; empty means ISO-8859-1.
std::u16string DecodeEncodedWords(std::string_view charset, std::string_view text);

// The value as a mail reader shows it, in UTF-8, for pages, rows and
// filters: the words of SplitEncodedWordsAsShown, each in its charset
// (UTF-8 as it came, so no byte is lost to the filters), and text outside
// words (or in a word that names no charset) as readers guess bare 8-bit
// text: UTF-8 where it is well-formed UTF-8, else in charset (the mail's
// declared one), else ISO-8859-1.
std::string DecodeEncodedWordsToUtf8(std::string_view charset, std::string_view text);
// The same as UTF-16, every character kept (DecodeUtf8Characters).
std::u16string DecodeEncodedWordsAsShown(std::string_view charset, std::string_view text);

// The value cut into plain runs and decoded words, left to right: the
// fingerprint's cut.
std::vector<EncodedWordSegment> SplitEncodedWords(std::string_view text);
// The value cut as readers cut it: words by RFC 2047's grammar, each
// with its charset without the language, Base64 read up to its padding (a
// last group of two or three digits decoded, so padding never makes a
// byte), white space alone between two words dropped, and adjacent words
// of one charset joined into one segment.
std::vector<EncodedWordSegment> SplitEncodedWordsAsShown(std::string_view text);
