// Costs of every HTML part of every mail: the scan and word cutting of a
// 10 KB HTML text, its entity text for the stored view, the parsing and
// resolving of its link addresses, and the HTML-to-text conversion of a
// stored mail.
#include "mail/HTML2Text.h"
#include "mail/HTMLTextTokenizer.h"
#include "mail/HtmlEntities.h"
#include "mail/HtmlParser.h"
#include "mail/URL.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

constexpr size_t kHtmlSize = 10 * 1024;

// A newsletter-like text: tables, links, styles, entities and a few
// non-ASCII letters, repeated up to the wanted size.
std::u16string MakeHtml()
{
    const std::u16string head =
        u"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><html><head><meta http-equiv=\"Content-Type\" "
        u"content=\"text/html; charset=utf-8\"><title>Your weekly offers</title><style type=\"text/css\">"
        u"body { font-family: Arial; } td.price { color: #c00; }</style></head><body bgcolor=\"#ffffff\">"
        u"<base href=\"http://news.example.com/mail/2024/\">";
    const std::u16string row =
        u"<table width=\"100%\" cellpadding=\"0\"><tr><td class=\"price\"><a href=\"../offers/item.html?id=42&amp;"
        u"ref=mail\"><img src=\"images/item42.png\" alt=\"Item\" width=120 height=80 border=0></a></td>\r\n"
        u"<td>Don't miss our <b>caf&eacute; special</b>: only &euro;9.99 &ndash; that's 30% off! "
        u"Best prices in town, na\u00EFve shoppers &amp; experts alike.<br>\r\n"
        u"Visit <a href=\"http://shop.example.com/store/./a/../deals\">our store</a> today.</td></tr></table>\r\n"
        u"<!-- tracking pixel --><p>Unsubscribe: <a href='mailto:leave@example.com'>here</a></p>\r\n";
    std::u16string html = head;
    while (html.size() < kHtmlSize) {
        html += row;
    }
    html += u"</body></html>";
    return html;
}

class CountingTokenHandler : public ITokenHandler {
public:
    void OnToken(std::string_view fieldName, std::u16string_view token) override { m_units += token.size(); }
    size_t Units() const { return m_units; }

private:
    size_t m_units = 0;
};

void BM_TokenizeHtml(benchmark::State& state)
{
    const std::u16string html = MakeHtml();
    for (auto _ : state) {
        CountingTokenHandler counter;
        HTMLTextTokenizer tokenizer(counter);
        ParseHtml(tokenizer, html);
        benchmark::DoNotOptimize(counter.Units());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_TokenizeHtml);

void BM_ToEntityText(benchmark::State& state)
{
    const std::u16string html = MakeHtml();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ToEntityText(html));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_ToEntityText);

void BM_ResolveLink(benchmark::State& state)
{
    const URL base(u"http://news.example.com/mail/2024/index.html");
    for (auto _ : state) {
        URL link(u"../offers/item.html?id=42&ref=mail");
        link.Resolve(base);
        benchmark::DoNotOptimize(link.ToString());
    }
}
BENCHMARK(BM_ResolveLink);

void BM_HTML2TextNewsletter(benchmark::State& state)
{
    std::string html = "<html><head><style>td { color: red }</style></head><body><table>";
    for (int i = 0; i < 400; ++i) {
        html += "<tr><td><p>Item " + std::to_string(i) +
                " &amp; more text for the reader,\n    wrapped over lines</p></td>"
                "<td><a href=\"http://example.com/item\">link</a></td></tr>\n";
    }
    html += "</table></body></html>";
    for (auto _ : state) {
        benchmark::DoNotOptimize(HTML2Text(html).GetText());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_HTML2TextNewsletter);

}  // namespace
