// Costs that every mail pays in the mail model: the MIME parser walking a
// mail line by line with its transfer decodings, and the charset conversion
// of the decoded text; and the composer adding the report-spam part to a
// received mail as delivery does.
#include "engine/ReportSpamLink.h"
#include "framework/Base64.h"
#include "framework/Pointer.h"
#include "mail/Email.h"
#include "mail/MimeEntity.h"
#include "mail/CharsetConversion.h"
#include "mail/parser/MessageParser.h"
#include "mail/parser/MultipartMIMEEntity.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <vector>

using namespace MailParser;

namespace {

// Collects a part's body, decodes it and converts text parts to UTF-16: the
// most the text extraction can ask of the parser for one part.
class DecodingPart : public MIMEEntity {
public:
    using MIMEEntity::MIMEEntity;

    // Parser lines arrive without their line ending, so the CRLF goes back in before decoding. The
    // last line gets one too.
    void ProcessLine(std::string_view line) override { m_body.append(line).append("\r\n"); }

    void End() override
    {
        // Decoding waits for the whole body because an encoded unit can run across lines. A
        // quoted-printable line ending in "=", such as "please=" followed by " review them", only
        // joins up once both lines are in m_body.
        const std::string decoded = DecodeTransferEncoding(header.transferEncoding, m_body);
        benchmark::DoNotOptimize(decoded.data());
        if (header.contentType.type == "text") {
            const std::string* charset = header.contentType.FindParameter("charset");
            // FindParameter gives a null pointer when the part names no charset, so the pointer is
            // tested before it is read and an empty name is passed on in that case.
            const std::u16string text = ConvertToUnicode(charset ? *charset : std::string(), decoded, true);
            benchmark::DoNotOptimize(text.data());
        }
    }

private:
    std::string m_body;
};

class DecodingMultipart : public MultipartMIMEEntity {
public:
    using MultipartMIMEEntity::MultipartMIMEEntity;

protected:
    // Chooses the entity for each part from the part's own header. A nested multipart gets this
    // same class, so its leaves reach DecodingPart at whatever depth they lie. In MultipartMail
    // the outer multipart/mixed creates a DecodingMultipart for the alternative, which creates two
    // DecodingParts, and then a DecodingPart for the attachment.
    std::unique_ptr<MIMEEntity> CreatePartEntity(const MIMEEntityHeader& partHeader) override
    {
        if (partHeader.contentType.IsMultipart()) {
            return std::make_unique<DecodingMultipart>(partHeader);
        }
        return std::make_unique<DecodingPart>(partHeader);
    }
    // Nothing is left to do here: each leaf has decoded and converted its body in its own End.
    void OnPartsEnd() override {}
};

class DecodingParser : public MessageParser {
protected:
    // Picks the root entity once the header is complete and its content type can be read. A
    // multipart mail gets the splitting entity, another MIME mail a single DecodingPart. A mail
    // that is not MIME leaves m_entity as it was, and since OnBodyLine is empty its text is
    // neither collected nor decoded.
    void OnHeaderEnd() override
    {
        if (!IsMimeMessage(m_header)) {
            return;
        }
        const MIMEEntityHeader header(m_header);
        if (header.contentType.IsMultipart()) {
            m_entity = std::make_unique<DecodingMultipart>(header);
        } else {
            m_entity = std::make_unique<DecodingPart>(header);
        }
    }
    void OnBodyLine(std::string_view) override {}
    void OnBodyEnd() override {}
};

// Writes the header, the blank line that ends it and one line of preamble. The boundary passed in
// must be the one the caller then uses in its "--" delimiter lines, or the parts will not be
// recognised. The preamble stands before the first delimiter and so belongs to no part.
void AppendHeader(std::vector<std::string>& lines, const std::string& boundary)
{
    for (const char* line :
         {"Received: from mail.example.com (mail.example.com [192.0.2.10])", "\tby mx.example.org with ESMTP",
          "From: \"Sender Name\" <sender@example.com>", "To: recipient@example.org",
          "Subject: =?utf-8?Q?Quarterly_report_=E2=80=93_please_review?=",
          "Date: Tue, 14 May 2024 09:30:00 +0200", "Message-ID: <1234.5678@example.com>", "MIME-Version: 1.0"}) {
        lines.emplace_back(line);
    }
    lines.push_back("Content-Type: multipart/mixed;");
    // The leading tab makes this line a continuation of Content-Type, so the parser has to unfold
    // the field before it can find the boundary.
    lines.push_back("\tboundary=\"" + boundary + "\"");
    lines.emplace_back("");
    lines.emplace_back("This is a multi-part message in MIME format.");
}

// Makes the lines of a base64 body from a repeatable byte pattern, so each run measures the same
// mail. A full line of 76 characters carries 57 bytes: 2400 bytes become 3200 characters, which is
// 42 full lines and a last one of 8.
std::vector<std::string> Base64Lines(size_t bytes)
{
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i) {
        // Since 131 is odd, the pattern passes through all 256 byte values before it repeats; it
        // starts 7, 138, 13. The attachment therefore holds no long runs of one value.
        data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    }
    const std::string encoded = Base64::Encode(data);
    std::vector<std::string> lines;
    for (size_t start = 0; start < encoded.size(); start += 76) {
        // For the last piece substr stops at the end of the string, so a remainder shorter than 76
        // characters needs no case of its own.
        lines.push_back(encoded.substr(start, 76));
    }
    return lines;
}

// A mail of about 10 KB: quoted-printable text, the same as HTML in an
// alternative, and a small base64 attachment.
std::vector<std::string> MultipartMail()
{
    std::vector<std::string> lines;
    AppendHeader(lines, "outer-boundary-1");
    lines.emplace_back("--outer-boundary-1");
    lines.emplace_back("Content-Type: multipart/alternative; boundary=\"inner-2\"");
    lines.emplace_back("");
    lines.emplace_back("--inner-2");
    lines.emplace_back("Content-Type: text/plain; charset=\"utf-8\"");
    lines.emplace_back("Content-Transfer-Encoding: quoted-printable");
    lines.emplace_back("");
    for (int i = 0; i < 40; ++i) {
        // The "=" at the end is a soft line break: after decoding, this line and the next form one
        // line of text. The two must stay together and in this order.
        lines.emplace_back("Dear colleague, the figures for the quarter are attached =E2=80=93 please=");
        lines.emplace_back(" review them before Friday. Caf=C3=A9 meeting at ten.");
    }
    lines.emplace_back("--inner-2");
    lines.emplace_back("Content-Type: text/html; charset=\"utf-8\"");
    lines.emplace_back("Content-Transfer-Encoding: quoted-printable");
    lines.emplace_back("");
    for (int i = 0; i < 40; ++i) {
        lines.emplace_back("<p>Dear colleague, the figures for the quarter are attached &ndash; please</p>");
    }
    // The inner multipart has to be closed before the outer delimiter that follows, which then
    // opens the attachment as a sibling of the alternative and not as a third version of the text.
    lines.emplace_back("--inner-2--");
    lines.emplace_back("--outer-boundary-1");
    lines.emplace_back("Content-Type: application/pdf; name=\"report.pdf\"");
    lines.emplace_back("Content-Transfer-Encoding: base64");
    lines.emplace_back("Content-Disposition: attachment; filename=\"report.pdf\"");
    lines.emplace_back("");
    // The temporary vector lives until the loop ends and nobody else uses it, so its strings can
    // be moved out instead of copied.
    for (std::string& line : Base64Lines(2400)) {
        lines.push_back(std::move(line));
    }
    lines.emplace_back("--outer-boundary-1--");
    return lines;
}

// A short text and a base64 attachment of about 1 MB.
std::vector<std::string> AttachmentMail()
{
    std::vector<std::string> lines;
    AppendHeader(lines, "b");
    lines.emplace_back("--b");
    lines.emplace_back("Content-Type: text/plain; charset=iso-8859-1");
    lines.emplace_back("");
    lines.emplace_back("See the attached archive.");
    lines.emplace_back("--b");
    lines.emplace_back("Content-Type: application/zip; name=\"data.zip\"");
    lines.emplace_back("Content-Transfer-Encoding: base64");
    lines.emplace_back("");
    // 760 * 1024 is 778,240 bytes, which base64 turns into 1,037,656 characters on 13,654 lines;
    // with two bytes of line ending each, the attachment comes to about 1.06 million bytes.
    for (std::string& line : Base64Lines(760 * 1024)) {
        lines.push_back(std::move(line));
    }
    lines.emplace_back("--b--");
    return lines;
}

// Gives the size of the mail as sent: the stored lines lack their CRLF, so two bytes are added for
// each.
size_t TotalBytes(const std::vector<std::string>& lines)
{
    size_t total = 0;
    for (const std::string& line : lines) {
        total += line.size() + 2;
    }
    return total;
}

// The mail is built once by the caller, outside the timed loop. Each round takes a new parser,
// because the header and the entity tree of one mail stay in the parser object; building and
// destroying them is part of the measured cost.
void ParseMail(benchmark::State& state, const std::vector<std::string>& lines)
{
    for (auto _ : state) {
        DecodingParser parser;
        for (const std::string& line : lines) {
            parser.ParseLine(line);
        }
        parser.End();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes(lines)));
    // This counter is the size of one mail and is not multiplied by the rounds, so it can be read
    // next to the rate.
    state.counters["mail_bytes"] = static_cast<double>(TotalBytes(lines));
}

void BM_ParseMultipartMail10K(benchmark::State& state)
{
    ParseMail(state, MultipartMail());
}
BENCHMARK(BM_ParseMultipartMail10K);

void BM_ParseBase64AttachmentMail1M(benchmark::State& state)
{
    ParseMail(state, AttachmentMail());
}
BENCHMARK(BM_ParseBase64AttachmentMail1M);

// What delivery with a report-spam link does: read the mail, add an HTML
// part (wrapping it first when it is not multipart/mixed), write it back,
// with every check the delivery makes before it sends the result.
void ComposeLinkPart(benchmark::State& state, const std::vector<std::string>& lines)
{
    // The first empty line separates header from body. There must be one, because the body starts
    // at blank + 1; AppendHeader supplies it for both mails used here. The separator itself goes
    // into neither list.
    const auto blank = std::find(lines.begin(), lines.end(), std::string());
    const std::vector<std::string> headerLines(lines.begin(), blank);
    const std::vector<std::string> bodyLines(blank + 1, lines.end());
    for (auto _ : state) {
        // Each round starts from fresh copies, so a part added in one round is not found in the
        // mail of the next. The copying falls inside the timed loop and counts in the result.
        std::vector<std::string> header = headerLines;
        std::vector<std::string> body = bodyLines;
        const bool added =
            ReportSpamLink::AddPart(header, body, "http://127.0.0.1/ReportSpam.srv?delivered_id=1", false);
        benchmark::DoNotOptimize(added);
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * TotalBytes(lines)));
}

void BM_ComposerAddLinkPart10K(benchmark::State& state)
{
    ComposeLinkPart(state, MultipartMail());
}
BENCHMARK(BM_ComposerAddLinkPart10K);

void BM_ComposerAddLinkPart1M(benchmark::State& state)
{
    ComposeLinkPart(state, AttachmentMail());
}
BENCHMARK(BM_ComposerAddLinkPart1M);

// The header of a received mail: a common header of a dozen fields, folded
// Received lines before them, and a short text.
std::string HeaderOnlyMail()
{
    std::string raw;
    for (int i = 0; i < 6; ++i) {
        raw += "Received: from relay" + std::to_string(i) + ".example.net (relay.example.net [192.0.2." +
               std::to_string(i) + "])\r\n\tby mx.example.org with ESMTPS id abc" + std::to_string(i) + "\r\n";
    }
    std::vector<std::string> lines;
    AppendHeader(lines, "b");
    // AppendHeader also supplies the blank line and the preamble, so the body is the preamble
    // followed by the sentence added at the end. The content type says multipart, but no delimiter
    // line follows.
    for (const std::string& line : lines) {
        raw += line + "\r\n";
    }
    return raw + "Thanks for the report; the figures are attached.\r\n";
}

// What each mail pays to read its header: the sender, the subject and the
// anonymised lines of the mail object's completion.
void BM_EmailHeaderRead(benchmark::State& state)
{
    const std::string raw = HeaderOnlyMail();
    for (auto _ : state) {
        // A new mail object per round makes sure the header is read from the raw text again and
        // not taken from an earlier round.
        auto mail = MakePointer<Email>(true, false, false);
        mail->CreateFromRaw(raw);
        benchmark::DoNotOptimize(mail->GetHeaderFrom().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_EmailHeaderRead);

// The composer's reading of the same header into its fields.
void BM_ComposerHeaderRead(benchmark::State& state)
{
    std::vector<std::string> headerLines;
    size_t bytes = 0;
    const std::string raw = HeaderOnlyMail();
    // Cuts the raw mail at each CRLF and stops at the empty line, so the body never reaches
    // headerLines. Folded lines stay separate entries with their leading tab. The search relies on
    // HeaderOnlyMail ending every line with CRLF.
    for (size_t start = 0; start < raw.size();) {
        const size_t end = raw.find("\r\n", start);
        const std::string line = raw.substr(start, end - start);
        if (line.empty()) {
            break;
        }
        headerLines.push_back(line);
        bytes += line.size() + 2;
        start = end + 2;
    }
    const std::vector<std::string> bodyLines = {"text"};
    for (auto _ : state) {
        MimeEntity mail(headerLines, bodyLines);
        benchmark::DoNotOptimize(&mail);
    }
    // Only header bytes are counted here, while BM_EmailHeaderRead counts the whole raw mail, so
    // the two rates have slightly different bases.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ComposerHeaderRead);

// Repeats the sample until there are at least 64 KB. Only whole samples are added, so no
// multi-byte character is cut at the end; the text may exceed 64 KB by less than one sample.
void Convert(benchmark::State& state, const char* charset, const std::string& sample)
{
    std::string bytes;
    while (bytes.size() < 64 * 1024) {
        bytes += sample;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ConvertToUnicode(charset, bytes, true).data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_ConvertUtf8(benchmark::State& state)
{
    // The sample mixes one-, two- and three-byte sequences, so the decoder cannot stay on a pure
    // ASCII path.
    Convert(state, "utf-8", "Plain ASCII words and caf\xC3\xA9 \xE2\x82\xAC 10, \xE6\x97\xA5\xE6\x9C\xAC. ");
}
BENCHMARK(BM_ConvertUtf8);

void BM_ConvertWindows1252(benchmark::State& state)
{
    // Every byte is one character here. 0x80 lies in the range where windows-1252 differs from
    // ISO-8859-1.
    Convert(state, "windows-1252", "Plain ASCII words and caf\xE9 \x80 10. ");
}
BENCHMARK(BM_ConvertWindows1252);

void BM_ConvertGbk(benchmark::State& state)
{
    // Three two-byte characters surround an ASCII word, so the decoder keeps switching between
    // pairs and single bytes.
    Convert(state, "gb2312", "\xD6\xD0\xCE\xC4 text \xB0\xA1 ");
}
BENCHMARK(BM_ConvertGbk);

void BM_ConvertShiftJis(benchmark::State& state)
{
    // Holds both kinds of high byte: 0x82 opens a two-byte character, while 0xB1 and 0xB2 are
    // complete characters by themselves. The decoder must tell them apart by range.
    Convert(state, "shift_jis", "\x82\xA0\x82\xA2 text \xB1\xB2 ");
}
BENCHMARK(BM_ConvertShiftJis);

}  // namespace
