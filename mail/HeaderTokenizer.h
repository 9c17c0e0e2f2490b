#pragma once
// The lexical tokens of a structured header field value: atoms, quoted
// strings (their quoted pairs resolved), domain literals and special
// characters, with the white space of folds and comments (nested, with
// quoted pairs of their own) skipped between them. Two grammars share it:
// that of address fields (From, To, ...), whose specials include "." and
// which knows domain literals, and that of MIME fields (Content-Type,
// Content-Disposition), whose specials include "/", "?" and "=" and whose
// tokens may hold dots.
//
// Lenient where mail programs are: an unclosed quoted string, comment or
// domain literal runs to the end of the value; 8-bit bytes are text (of an
// internationalised address, or of a careless sender); a control byte
// outside a quoted string is a special of its own, so no atom spans it.
//
// A plain value over a text it does not own; one thread at a time.

#include <string>
#include <string_view>
#include <vector>

class HeaderTokenizer {
public:
    enum class Grammar { kAddress, kMime };
    enum class Kind { kAtom, kQuotedString, kDomainLiteral, kSpecial, kEnd };

    struct Token {
        Kind kind = Kind::kEnd;
        // An atom as written; a quoted string's content, its quoted pairs
        // resolved; a domain literal with its brackets; a special's byte.
        std::string text;
        // The token in the value, quotes and quoted pairs included.
        std::string_view raw;

        // raw without the CR and LF of folds.
        [[nodiscard]] std::string Written() const;

        [[nodiscard]] bool IsSpecial(char c) const { return kind == Kind::kSpecial && text.size() == 1 && text[0] == c; }
        // An atom or a quoted string: a word of a phrase or a local part.
        [[nodiscard]] bool IsWord() const { return kind == Kind::kAtom || kind == Kind::kQuotedString; }
    };

    HeaderTokenizer(std::string_view text, Grammar grammar);

    // The next token; kEnd at the end of the value, and from then on.
    Token Next();
    // A MIME parameter's value, as mail programs take it: a quoted string
    // whole, or else the text up to a ";", a blank or a comment, whatever
    // specials it holds ("----=_Part_1" unquoted is one value). An atom of
    // no bytes when none is there.
    Token NextParameterValue();
    // Every token of the value, without the end.
    [[nodiscard]] static std::vector<Token> Read(std::string_view text, Grammar grammar);

private:
    void SkipBlanksAndComments();
    void SkipComment();
    Token ReadQuoted(char close, Kind kind);
    Token ReadAtom();
    [[nodiscard]] bool IsSpecialByte(char c) const;

    std::string_view m_text;
    Grammar m_grammar;
    // The byte classes that end an atom in the grammar.
    unsigned char m_atomEnd;
    size_t m_position = 0;
};
