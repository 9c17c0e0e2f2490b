/*
 * Builds one fixed mail in memory, as lines without their endings, and measures the size of such a
 * list. The builder lays down the headers, the plain part and the start of the HTML, repeats a
 * block of HTML until the mail is near its target size, and then closes the document and the
 * multipart. Sizes count two bytes more per line, for the CRLF a caller adds when it joins the
 * lines. No state is kept between calls, so each call returns the same mail. The functions are
 * inline so that several sources can include them.
 */
#pragma once
// A realistic 10 KB newsletter mail for the benchmarks of the mail's text
// and fingerprint: routing and signature headers, an encoded subject, and a
// multipart/alternative with a short quoted-printable plain part and a long
// quoted-printable HTML part full of links, tables and entities.

#include <string>
#include <vector>

namespace bench {

constexpr size_t kSampleMailSize = 10 * 1024;

inline std::vector<std::string> MakeSampleHtmlMail()
{
    // The first empty string ends the header, and callers split the mail there. Later empty
    // strings end the headers of the two parts. The delimiter lines must repeat the boundary
    // parameter with "--" in front.
    std::vector<std::string> lines = {
        "Received: from mx1.example.org (mx1.example.org [192.0.2.10])",
        "\tby gateway.example.net with ESMTP id 4F2A1B; Tue, 4 Jun 2024 10:00:00 +0000",
        "DKIM-Signature: v=1; a=rsa-sha256; d=shop.example.org; s=sel1; h=from:to:subject;",
        "\tbh=2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=; b=dGhpcyBpcyBub3QgYSByZWFsIHNpZw==",
        "From: \"Shop News\" <news@shop.example.org>",
        "To: \"John Doe\" <john.doe@example.net>",
        "Subject: =?utf-8?Q?Your_weekly_caf=C3=A9_deals?= =?utf-8?B?4oCTIDMwJSBvZmY=?=",
        "Date: Tue, 4 Jun 2024 09:59:57 +0000",
        "Message-ID: <20240604095957.12345@shop.example.org>",
        "MIME-Version: 1.0",
        "Content-Type: multipart/alternative;",
        "\tboundary=\"----=_Part_12345_67890.1717495197\"",
        "",
        "------=_Part_12345_67890.1717495197",
        "Content-Type: text/plain; charset=utf-8",
        "Content-Transfer-Encoding: quoted-printable",
        "",
        "Dear john.doe, this week we have picked the best caf=C3=A9 offers of the sea=",
        "son for you. See them at http://www.shop.example.org/deals?week=3D23 or ask",
        "help@shop.example.org with any question.",
        "------=_Part_12345_67890.1717495197",
        "Content-Type: text/html; charset=utf-8",
        "Content-Transfer-Encoding: quoted-printable",
        "",
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><html><head><meta http-equiv=3D\"Content-Type\" =",
        "content=3D\"text/html; charset=3Dutf-8\"><title>Your weekly offers</title><style type=3D\"text/css\">",
        "body { font-family: Arial; } td.price { color: #c00; }</style></head><body bgcolor=3D\"#ffffff\">",
        "<base href=3D\"http://news.shop.example.org/mail/2024/\">",
    };
    // The lines of this block depend on their order, since some end in a soft line break: "?id="
    // followed by "=3D42" decodes to "?id=42". The block is therefore added whole or not at all.
    const std::vector<std::string> row = {
        "<table width=3D\"100%\" cellpadding=3D\"0\"><tr><td class=3D\"price\"><a href=3D\"../offers/item.html?id=",
        "=3D42&amp;ref=3Dmail\"><img src=3D\"images/item42.png\" alt=3D\"Item\" width=3D120 height=3D80></a></td>",
        "<td>Don't miss our <b>caf&eacute; special</b>: only &euro;9.99 &ndash; that's 30% off! Best pric=",
        "es in town, na=C3=AFve shoppers &amp; experts alike.<br>Visit <a href=3D\"http://shop.example.org/s=",
        "tore/./a/../deals\">our store</a> today.</td></tr></table>",
        "<!-- tracking pixel --><p>Unsubscribe: <a href=3D'mailto:leave@shop.example.org'>here</a></p>",
    };
    size_t size = 0;
    for (const std::string& line : lines) {
        size += line.size() + 2;
    }
    const std::string tail[] = {"</body></html>", "------=_Part_12345_67890.1717495197--"};
    // The 60 bytes leave room for the closing lines, which take 55 with their line endings.
    // Because whole blocks are added, kSampleMailSize is a target and not a limit: the mail may
    // end a few bytes under it or up to about one block over.
    while (size + 60 < kSampleMailSize) {
        for (const std::string& line : row) {
            lines.push_back(line);
            size += line.size() + 2;
        }
    }
    for (const std::string& line : tail) {
        lines.push_back(line);
    }
    return lines;
}

inline size_t MailBytes(const std::vector<std::string>& lines)
{
    size_t bytes = 0;
    for (const std::string& line : lines) {
        bytes += line.size() + 2;
    }
    return bytes;
}

}  // namespace bench
