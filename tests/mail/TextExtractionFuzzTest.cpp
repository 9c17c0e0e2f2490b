// Random and cut-off inputs to the scanners of outside text: each must
// return, whatever it is fed. The sanitizers catch overruns on the way.
#include "mail/EncodedWords.h"
#include "mail/HTMLTextTokenizer.h"
#include "mail/HtmlParser.h"
#include "mail/MessageTextParser.h"
#include "mail/SignatureAlgorithm.h"
#include "mail/SignatureHTMLTextTokenizer.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

// Rounds of the random test. Each one feeds a text to the HTML scanners, another to the encoded
// word decoder and a third to the mail parsers.
constexpr int kRounds = 1000;
// Fixed so that a failing round comes back on the next run.
constexpr unsigned kSeed = 20240604;

// Drops the tokens and keeps only the sum of their lengths.
class NullTokens : public ITokenHandler {
public:
    void OnToken(std::string_view, std::u16string_view token) override { count += token.size(); }
    size_t count = 0;
};

class NullText : public IMessageTextProcessor {
public:
    void OnPlainPart(std::string_view, std::string_view, std::u16string_view text) override { units += text.size(); }
    void OnHtmlPart(std::string_view, std::string_view, std::u16string_view text) override { units += text.size(); }
    void OnSubject(std::string_view, std::u16string_view text) override { units += text.size(); }
    void OnEnd() override { ++ends; }
    size_t units = 0;
    // Lets ExtractText check that the parser reports the end of a mail exactly once, however
    // broken the mail is.
    int ends = 0;
};

// Fragments that steer the scanners into their odd branches.
const std::vector<std::string> kFragments = {
    "<", ">", "</", "<!--", "-->", "<!", "<?", "\"", "'", "=", "&", "&#", "&#x", ";", "&amp", "<pre>", "</pre>",
    "<a href=", "<base href=\"", "http://", "=?", "?=", "?Q?", "?B?", "utf-8", "_", "=E9", "==",
    std::string(1, '\0'), "\r", "\n", "\r\n", " ", "\t", "--b", "--b--",
    "Content-Type: multipart/alternative; boundary=b", "Content-Type: text/html", "Content-Transfer-Encoding: base64",
    "Content-Transfer-Encoding: quoted-printable", "Subject: ", "MIME-Version: 1.0", "abc",
    "\xC3\xA9", "\xFF", "\x1B$B", "=\r\n",
};

// The count is in pieces, not bytes. About one piece in four is a single random byte and the
// others come from kFragments, because purely random bytes would rarely form a tag, a boundary or
// an encoded word.
std::string RandomText(std::mt19937& random, size_t fragments)
{
    std::string text;
    std::uniform_int_distribution<size_t> pick(0, kFragments.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t i = 0; i < fragments; ++i) {
        if (random() % 4 == 0) {
            text += static_cast<char>(byte(random));
        } else {
            text += kFragments[pick(random)];
        }
    }
    return text;
}

std::u16string RandomUnits(std::mt19937& random, size_t fragments)
{
    const std::string bytes = RandomText(random, fragments);
    // Widens each byte to one unit without decoding. Where char is signed, bytes from 0x80 up are
    // sign-extended: 0xE9 becomes 0xFFE9.
    std::u16string units(bytes.begin(), bytes.end());
    std::uniform_int_distribution<int> unit(0, 0xFFFF);
    // Every seventh unit has a chance of about one in three to become an arbitrary value, lone
    // surrogates included. The units between stay as they are, so many fragments survive whole.
    for (size_t i = 0; i < units.size(); i += 7) {
        if (random() % 3 == 0) {
            units[i] = static_cast<char16_t>(unit(random));
        }
    }
    return units;
}

void Feed(MessageTextParser& parser, const std::string& mail)
{
    size_t start = 0;
    // The comparison includes the size, so "a\n" gives the lines "a" and "", and an empty mail
    // gives one empty line. When no line feed is left, find returns npos, min cuts it down to the
    // size, and start moves one past it, which ends the loop.
    while (start <= mail.size()) {
        const size_t end = std::min(mail.find('\n', start), mail.size());
        // Only the line feed is cut off; a CR in front of it reaches the parser as part of the
        // line.
        parser.ParseLine(std::string_view(mail).substr(start, end - start));
        start = end + 1;
    }
    // Has to follow the last line, for a mail cut off in the middle as well, since the receiver is
    // expected to hear of the end.
    parser.End();
}

// Through a plain receiver, and through the signature with its HTML words.
void ExtractText(const std::string& mail)
{
    NullText receiver;
    MessageTextParser parser(receiver);
    Feed(parser, mail);
    EXPECT_EQ(receiver.ends, 1);

    SignatureAlgorithm signature;
    MessageTextParser signatureParser(signature);
    Feed(signatureParser, mail);
    // The signature has a fixed length whatever words were found, even if there were none.
    EXPECT_EQ(signature.GetSignatureHex().size(), 128u);
}

// The text is parsed once for each tokenizer. The second one also reads addresses out of
// attributes and resolves them against a base element, which takes broken input down further
// paths.
void ScanHtml(std::u16string_view html)
{
    NullTokens tokens;
    HTMLTextTokenizer tokenizer(tokens);
    ParseHtml(tokenizer, html);
    SignatureHTMLTextTokenizer addresses(tokens);
    ParseHtml(addresses, html);
}

}  // namespace

TEST(TextExtractionFuzzTest, RandomInputsReturn)
{
    // All inputs come from this one generator in turn, so adding or removing a draw changes each
    // input after it.
    std::mt19937 random(kSeed);
    for (int round = 0; round < kRounds; ++round) {
        // The remainder plus 1 gives 1 to 200 pieces; the empty input is left to the truncation
        // test.
        ScanHtml(RandomUnits(random, 1 + random() % 200));

        const std::string header = RandomText(random, 1 + random() % 60);
        (void)DecodeEncodedWords(round % 2 ? "utf-8" : "", header);

        ExtractText(RandomText(random, 1 + random() % 400));
    }
}

TEST(TextExtractionFuzzTest, TruncatedInputsReturn)
{
    const std::u16string html =
        u"<html><base href=\"http://x.example/a/\"><!-- c --><a href='b/../c?d#e'>t&eacute;xt &#233;</a><pre> a\r\n"
        u"b</pre><!DOCTYPE x><?pi?><img src=i.png alt=\"q\"></html>";
    const std::string header = "Re: =?utf-8?B?w6k=?= =?iso-8859-1?Q?caf=E9_x?= tail";
    // The quoted-printable body ends in "=", a soft line break, directly before the delimiter, so
    // the decoder meets a boundary where it expects the line to go on.
    const std::string mail =
        "Subject: =?utf-8?Q?a?=\nMIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"b\"\n\n--b\n"
        "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\ncaf=E9=\n--b\n"
        "Content-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\nPGI+eDwvYj4=\n--b--\n";
    // Takes each prefix from the empty text to the whole one, so the data ends once at every
    // position, inside tags, comments, quoted values and entities too.
    for (size_t length = 0; length <= html.size(); ++length) {
        ScanHtml(std::u16string_view(html).substr(0, length));
    }
    for (size_t length = 0; length <= header.size(); ++length) {
        (void)DecodeEncodedWords("", std::string_view(header).substr(0, length));
    }
    // The cuts also fall inside header fields, delimiters, quoted-printable escapes and the base64
    // body.
    for (size_t length = 0; length <= mail.size(); ++length) {
        ExtractText(mail.substr(0, length));
    }
}
