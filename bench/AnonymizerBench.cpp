// The anonymiser runs on every mail: a typical 10 KB multipart mail with
// folded headers, two text parts, addresses and web links.
#include "mail/Anonymizer.h"

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

constexpr size_t kMailSize = 10 * 1024;
constexpr const char* kRecipients = "<john.doe@example.net>";

std::vector<std::string> MakeMail()
{
    std::vector<std::string> lines = {
        "Received: from mx1.example.org (mx1.example.org [192.0.2.10])",
        "\tby gateway.example.net with ESMTP id 4F2A1B; Tue, 4 Jun 2024 10:00:00 +0000",
        "Received: from app.shop.example.org (app.shop.example.org [198.51.100.7])",
        "\tby mx1.example.org with ESMTPS id 9C3D; Tue, 4 Jun 2024 09:59:58 +0000",
        "DKIM-Signature: v=1; a=rsa-sha256; d=shop.example.org; s=sel1; h=from:to:subject;",
        "\tbh=2jUSOH9NhtVGCQWNr9BrIAPreKQjO6Sn7XIkfJVOzv8=; b=dGhpcyBpcyBub3QgYSByZWFsIHNpZw==",
        "From: \"Shop News\" <news@shop.example.org>",
        "To: \"John Doe\" <john.doe@example.net>",
        "Subject: Your weekly deals, john.doe",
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
    };
    size_t size = 0;
    for (const auto& line : lines) {
        size += line.size() + 2;
    }
    const std::vector<std::string> text = {
        "Dear john.doe, this week we have picked the best offers of the season for you.",
        "See them at http://www.shop.example.org/deals?week=23&utm_source=mail or reply to",
        "help@shop.example.org with any question; our team answers within one working day.",
        "Prices are valid until Sunday while stocks last. Delivery is free from 50 euros.",
        "<p>Visit <a href=3D\"https://shop.example.org/item/4711\">our shop</a> today.</p>",
    };
    const size_t html = kMailSize / 2;
    for (size_t i = 0; size < kMailSize; ++i) {
        if (size >= html && size < html + 100) {
            lines.push_back("------=_Part_12345_67890.1717495197");
            lines.push_back("Content-Type: text/html; charset=utf-8");
            lines.push_back("");
            size = html + 100;
        }
        lines.push_back(text[i % text.size()]);
        size += lines.back().size() + 2;
    }
    lines.push_back("------=_Part_12345_67890.1717495197--");
    return lines;
}

void BM_AnonymizeMail(benchmark::State& state)
{
    const auto mail = MakeMail();
    size_t bytes = 0;
    for (const auto& line : mail) {
        bytes += line.size() + 2;
    }
    for (auto _ : state) {
        Anonymizer anonymizer;
        auto lines = anonymizer.Anonymize(mail, kRecipients);
        benchmark::DoNotOptimize(lines.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_AnonymizeMail);

}  // namespace
