#pragma once
// The MIME structure of mails as two readers other than the composer find
// it: Python's email package, an independent reader (mime_parts.py, run
// once over many mails), and the filters' parser (mail/parser), whose
// parts the filters judge; and what a mail with the report part must hold.
// Header-only test support of the engine tests; ZARN_MIME_PARTS_SCRIPT
// names the script.

#include "framework/Base64.h"
#include "mail/parser/MessageParser.h"
#include "mail/parser/MultipartMIMEEntity.h"
#include "tests/support/PythonScript.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// One part as Python's reader finds it.
struct MimePart {
    std::string path;  // "0" for the mail, "0.1" for its second part, ...
    std::string type;  // in lower case
    int defects = 0;
    std::string text;  // a leaf's payload as sent; a multipart's preamble
    std::string epilogue;
    std::string contentType;  // the fields as sent, "" when missing
    std::string transferEncoding;
};
using MimeTree = std::vector<MimePart>;

namespace mimeparts {

inline std::string Field(const std::string& written)
{
    if (written.rfind("b:", 0) != 0) {
        throw std::runtime_error("mime_parts.py wrote an unknown field: " + written);
    }
    return Base64::Decode(written.substr(2));
}

}  // namespace mimeparts

// Python's reading of each mail's data, by the mail's name (letters,
// digits, "_" and "." only).
inline std::map<std::string, MimeTree> ReadWithPython(const std::map<std::string, std::string>& mails)
{
    const std::string text = RunPythonOnMails(ZARN_MIME_PARTS_SCRIPT, mails);
    std::map<std::string, MimeTree> trees;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        MimePart part;
        std::string texts[5];
        words >> name >> part.path >> texts[4] >> part.defects >> texts[0] >> texts[1] >> texts[2] >> texts[3];
        part.type = mimeparts::Field(texts[4]);
        part.text = mimeparts::Field(texts[0]);
        part.epilogue = mimeparts::Field(texts[1]);
        part.contentType = mimeparts::Field(texts[2]);
        part.transferEncoding = mimeparts::Field(texts[3]);
        trees[name].push_back(std::move(part));
    }
    return trees;
}

// Legal mails whose MIME structure a reader by rules of its own would
// take apart: boundaries with blanks, parameters after them with and
// without blanks, blanks around "=", a name in upper case, a media type
// named again in a parameter, an RFC 2231 boundary, a text line that holds
// the marker, a preamble. Each the data of a whole mail.
inline std::vector<std::string> ReportPartForms()
{
    const std::string head = "From: a@outside.example\r\nSubject: forms\r\nMIME-Version: 1.0\r\n";
    const auto twoParts = [&](const std::string& contentType, const std::string& boundary) {
        return head + "Content-Type: " + contentType + "\r\n\r\n--" + boundary +
               "\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>the text</p>\r\n--" + boundary +
               "\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n--" +
               boundary + "--\r\n";
    };
    return {
        twoParts("multipart/mixed; boundary=\"a b\"", "a b"),
        twoParts("multipart/related; boundary=\"Part 1.2 x\"", "Part 1.2 x"),
        twoParts("multipart/alternative; boundary=\"part one\"", "part one"),
        twoParts("multipart/related; boundary=\"b1\";type=\"text/html\"", "b1"),
        twoParts("multipart/mixed; boundary=b1;type=text/html", "b1"),
        twoParts("multipart/related; boundary = \"b1\"", "b1"),
        twoParts("multipart/mixed; boundary = \"b1\"", "b1"),
        twoParts("multipart/mixed; BOUNDARY=\"b1\"", "b1"),
        twoParts("multipart/alternative; boundary=\"alt\"; x-note=\"was multipart/mixed\"", "alt"),
        twoParts("multipart/related; type=\"multipart/mixed\"; boundary=\"rel\"", "rel"),
        head +
            "Content-Type: multipart/signed; protocol=\"application/pgp-signature\";\r\n"
            " micalg=pgp-sha256; boundary*=ansi-x3.4-1968''EeQfGwPcQSOJBaQU\r\n\r\n"
            "--EeQfGwPcQSOJBaQU\r\nContent-Type: text/plain; charset*=us-ascii''us-ascii\r\n\r\nsigned text\r\n"
            "--EeQfGwPcQSOJBaQU\r\nContent-Type: application/pgp-signature\r\n\r\nSIG\r\n--EeQfGwPcQSOJBaQU--\r\n",
        head +
            "Content-Type: multipart/mixed; boundary=sep\r\n\r\n--sep\r\nContent-Type: text/plain\r\n\r\n"
            "The old mail used the line --sep-- as its end.\r\nAnd so did  --sep\r\n--sep\r\n"
            "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=a.pdf\r\n\r\nJVBERi0=\r\n"
            "--sep--\r\n",
        head +
            "Content-Type: multipart/alternative; boundary=alt\r\n\r\nThis is a multi-part message in MIME format.\r\n"
            "--alt\r\nContent-Type: text/plain\r\n\r\nplain\r\n--alt\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n"
            "--alt--\r\n",
    };
}

// Mails that readers, or the filters and readers, read each their own way,
// or that the composer could not write back with every line as it came:
// each goes out exactly as sent. Each the data of a whole mail.
inline const std::vector<std::string>& AsSentForms()
{
    static const std::vector<std::string> forms = {
        // An inner part holding an enclosing delimiter line (with a blank).
        "Subject: s\r\nContent-Type: multipart/mixed; boundary=OUT\r\n\r\n--OUT\r\n"
        "Content-Type: multipart/alternative; boundary=IN\r\n\r\n--IN\r\nContent-Type: text/plain\r\n\r\n"
        "text\r\n--OUT \r\nmore text\r\n--IN\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--IN--\r\n--OUT--\r\n",
        // A part without a header whose first line is text.
        "Subject: s\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\nno header line\r\n\r\n"
        "body after blank\r\n--B--\r\n",
        // The mail's first line starts with a blank.
        " only text, no header\r\nsecond line\r\n",
        // Two delimiter lines next to each other.
        "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n--b\r\n"
        "Content-Type: text/plain\r\n\r\ntext\r\n--b--\r\n",
        // A boundary and an RFC 2231 boundary that differ.
        "Subject: s\r\nContent-Type: multipart/mixed; boundary=\"a\"; boundary*=us-ascii''b\r\n\r\n"
        "--a\r\n\r\none\r\n--b\r\n\r\ntwo\r\n--b--\r\n--a--\r\n",
        // Two Content-Type fields.
        "Subject: s\r\nContent-Type: text/plain\r\nContent-Type: text/html\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nQlVZIE5PVw==\r\n",
        // A header line without a colon.
        "Subject: s\r\nno colon line\r\nContent-Type: text/html\r\n\r\n<p>text</p>\r\n",
        // Dispositions an attachment to the filters, text to readers.
        "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
        "Content-Disposition: inline \r\n\r\ntext\r\n--b--\r\n",
        "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
        "Content-Disposition: inline (comment)\r\n\r\ntext\r\n--b--\r\n",
        "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n"
        "Content-Disposition:\r\n inline\r\n\r\ntext\r\n--b--\r\n",
        // A quoted boundary folded before a bracket.
        "Subject: s\r\nContent-Type: multipart/mixed; boundary=\"x\r\n (y)\"\r\n\r\n--x (y)\r\n\r\ntext\r\n"
        "--x (y)--\r\n",
        // A blank before the colon; a media type without a subtype.
        "Subject: s\r\nContent-Type : multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\ntext\r\n--b--\r\n",
        "Subject: s\r\nContent-Type: multipart; boundary=b\r\n\r\n--b\r\n\r\ntext\r\n--b--\r\n",
        // Text in the header; a line of NULs in it; no empty line after it.
        "Subject: s\r\nthe text\r\n\r\nafter the empty line\r\n",
        "From: good@outside.example\r\n" + std::string(2, '\0') + "\r\nX-B: 2\r\n\r\nbody\r\n",
        "From: good@outside.example\r\nSubject: s\r\nthe text\r\n",
        // A delimiter line in the epilogue, which the filters read as a part.
        "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
        "one\r\n--b--\r\nthe epilogue\r\n\r\n--b\r\nno part\r\n",
    };
    return forms;
}

// Mails the composer once rewrote that keep every part with the report part:
// Base64 lines longer than 76 characters and delimiters with blanks.
inline std::vector<std::string> KeptBytesForms()
{
    const std::string head = "From: a@outside.example\r\nSubject: kept\r\nMIME-Version: 1.0\r\n";
    return {
        head +
            "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b \t\r\nContent-Type: text/plain\r\n\r\n"
            "text\r\n--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
            std::string(100, 'A') + "\r\nAAAA\r\n--b-- \r\n",
        head + "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
            std::string(120, 'Q') + "\r\n",
    };
}

// Every line of the sent data stands in the composed data, in its order
// (the composed data may hold more: the report part and the labels); a
// wrapped mail's MIME fields stand after its other fields, and a text's
// label may have its charset added.
inline bool HoldsEveryLine(const std::string& sent, const std::string& composed)
{
    const auto lines = [](const std::string& data) {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t end = data.find("\r\n"); end != std::string::npos; end = data.find("\r\n", start)) {
            out.push_back(data.substr(start, end - start));
            start = end + 2;
        }
        return out;
    };
    const std::vector<std::string> from = lines(sent);
    const std::vector<std::string> into = lines(composed);
    const auto headerEnd = std::find(from.begin(), from.end(), std::string());
    // The header's lines anywhere in the composed header or first part.
    for (auto line = from.begin(); line != headerEnd; ++line) {
        if (std::none_of(into.begin(), into.end(), [&](const std::string& kept) { return kept.starts_with(*line); })) {
            return false;
        }
    }
    // The text's lines in order.
    auto at = into.begin();
    for (auto line = headerEnd; line != from.end(); ++line) {
        at = std::find(at, into.end(), *line);
        if (at == into.end()) {
            return false;
        }
        ++at;
    }
    return true;
}

// The composed tree holds the original's parts where a reader expects
// them: a multipart/mixed mail's own with the report part last among them;
// any other mail whole as the first part of a new multipart/mixed, the
// report part second.
inline void ExpectSameParts(const MimeTree& original, const MimeTree& composed)
{
    ASSERT_FALSE(original.empty());
    const bool mixed = original.front().type == "multipart/mixed";
    const std::string prefix = mixed ? "0" : "0.0";
    size_t at = mixed ? 0 : 1;
    if (!mixed) {
        ASSERT_FALSE(composed.empty());
        EXPECT_EQ(composed.front().type, "multipart/mixed");
    }
    for (const MimePart& part : original) {
        ASSERT_LT(at, composed.size());
        const MimePart& written = composed[at++];
        SCOPED_TRACE("part " + part.path);
        EXPECT_EQ(written.path, prefix + part.path.substr(1));
        EXPECT_EQ(written.type, part.type);
        EXPECT_EQ(written.text, part.text);
        EXPECT_EQ(written.epilogue, part.epilogue);
        EXPECT_EQ(written.defects, 0);
    }
    ASSERT_EQ(at + 1, composed.size()) << "one part more: the report part";
    const MimePart& report = composed.back();
    const auto topLevel = std::count_if(original.begin(), original.end(),
                                        [](const MimePart& part) { return std::count(part.path.begin(), part.path.end(), '.') == 1; });
    EXPECT_EQ(report.path, mixed ? "0." + std::to_string(topLevel) : "0.1");
    EXPECT_EQ(report.type, "text/html");
    EXPECT_THAT(report.contentType, testing::HasSubstr("name=ReportSpam.html"));
}

// A leaf: its media type in lower case and its text as sent.
using MimeLeaf = std::pair<std::string, std::string>;

inline std::vector<MimeLeaf> LeavesOf(const MimeTree& tree)
{
    std::vector<MimeLeaf> leaves;
    for (size_t at = 0; at < tree.size(); ++at) {
        const bool hasParts = at + 1 < tree.size() && tree[at + 1].path.rfind(tree[at].path + ".", 0) == 0;
        if (!hasParts && tree[at].type.rfind("multipart/", 0) != 0) {
            leaves.emplace_back(tree[at].type, tree[at].text);
        }
    }
    return leaves;
}

namespace mimeparts {

inline std::string Lower(std::string text)
{
    for (char& c : text) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return text;
}

// A part's text, its lines joined by CR LF: the line end before a
// delimiter is the delimiter's.
class LeafEntity : public MailParser::MIMEEntity {
public:
    LeafEntity(const MailParser::MIMEEntityHeader& header, std::vector<MimeLeaf>& leaves, bool wholeMail)
        : MIMEEntity(header), m_leaves(leaves), m_wholeMail(wholeMail)
    {
    }
    void ProcessLine(std::string_view line) override
    {
        m_text.append(m_first || m_wholeMail ? "" : "\r\n").append(line).append(m_wholeMail ? "\r\n" : "");
        m_first = false;
    }
    void End() override { m_leaves.emplace_back(Lower(header.contentType.ValueToString()), m_text); }

private:
    std::vector<MimeLeaf>& m_leaves;
    bool m_wholeMail;
    bool m_first = true;
    std::string m_text;
};

class PartsEntity : public MailParser::MultipartMIMEEntity {
public:
    PartsEntity(const MailParser::MIMEEntityHeader& header, std::vector<MimeLeaf>& leaves)
        : MultipartMIMEEntity(header), m_leaves(leaves)
    {
    }

protected:
    std::unique_ptr<MailParser::MIMEEntity> CreatePartEntity(const MailParser::MIMEEntityHeader& partHeader) override
    {
        if (partHeader.contentType.IsMultipart()) {
            return std::make_unique<PartsEntity>(partHeader, m_leaves);
        }
        return std::make_unique<LeafEntity>(partHeader, m_leaves, false);
    }
    void OnPartsEnd() override {}

private:
    std::vector<MimeLeaf>& m_leaves;
};

class LeafParser : public MailParser::MessageParser {
public:
    explicit LeafParser(std::vector<MimeLeaf>& leaves) : m_leaves(leaves) {}

protected:
    void OnHeaderEnd() override
    {
        const MailParser::MIMEEntityHeader header(m_header);
        if (header.contentType.IsMultipart()) {
            m_entity = std::make_unique<PartsEntity>(header, m_leaves);
        } else {
            m_entity = std::make_unique<LeafEntity>(header, m_leaves, true);
        }
    }
    void OnBodyLine(std::string_view /*line*/) override {}
    void OnBodyEnd() override {}

private:
    std::vector<MimeLeaf>& m_leaves;
};

}  // namespace mimeparts

// The leaves the filters' parser finds in a mail's data (lines ended by
// CR LF), each a part the filters judge: the mail's text, each of its lines
// with its line end, or a part's, the line end before a delimiter left out.
inline std::vector<MimeLeaf> FiltersLeaves(const std::string& data)
{
    std::vector<MimeLeaf> leaves;
    mimeparts::LeafParser parser(leaves);
    size_t start = 0;
    for (size_t end = data.find("\r\n"); end != std::string::npos; end = data.find("\r\n", start)) {
        parser.ParseLine(std::string_view(data).substr(start, end - start));
        start = end + 2;
    }
    parser.End();
    return leaves;
}

}  // namespace testsupport
