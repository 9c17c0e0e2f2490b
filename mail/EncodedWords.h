#pragma once
// Decoding of RFC 2047 encoded words ("=?charset?Q?...?=", "=?charset?B?...?=")
// in header values. Lenient: a word that does not parse stays as plain text,
// a word without "?=" runs to the end of the text, and white space between
// two encoded words is dropped. DecodeEncodedWords feeds the mail's
// fingerprint, so its rules are kept exactly. Pure functions, safe from any thread.

#include <string>
#include <string_view>
#include <vector>

enum class EncodedWordKind {
    Plain = 0,
    Q = 1,
    B = 2,
};

struct EncodedWordSegment {
    std::string charset;  // as written in the word; empty for plain text
    std::string bytes;    // decoded bytes of a word, or the plain text
    EncodedWordKind kind = EncodedWordKind::Plain;
};

// The value as UTF-16. charset is the message's declared charset, used for
// plain text and for words that name none; empty means ISO-8859-1.
std::u16string DecodeEncodedWords(std::string_view charset, std::string_view text);

// The value as a mail reader shows it, for pages, rows and filters: the
// words of SplitEncodedWordsAsShown, UTF-8 with every character
// (DecodeUtf8Characters), and bare 8-bit text in no declared charset as
// UTF-8 where it is that.
std::u16string DecodeEncodedWordsAsShown(std::string_view charset, std::string_view text);

// The value cut into plain runs and decoded words, left to right: the
// fingerprint's cut.
std::vector<EncodedWordSegment> SplitEncodedWords(std::string_view text);
// The value cut as readers cut it: Base64 read up to its padding (a last
// group of two or three digits decoded, so padding never makes a byte), a
// word without "?=" ended by its line, and the bytes of adjacent words of
// one charset (white space alone between them, folds included) joined
// into one segment before any charset decodes them, so that a character
// a sender split over two words is one character.
std::vector<EncodedWordSegment> SplitEncodedWordsAsShown(std::string_view text);
