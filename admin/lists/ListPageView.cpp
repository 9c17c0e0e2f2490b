#include "admin/lists/ListPageView.h"

#include "admin/lists/ListPageText.h"
#include "framework/StringFormat.h"
#include "framework/WholeNumber.h"
#include "web/WebRequest.h"

#include <cctype>

namespace {

constexpr const char* kLetter = "Letter";
constexpr const char* kSearch = "Search";
constexpr const char* kFrom = "From";
constexpr const char* kBefore = "Before";
constexpr const char* kFromRow = "FromRow";
constexpr const char* kBeforeRow = "BeforeRow";

std::optional<unsigned char> ReadInitial(const std::string& text)
{
    if (text.size() != 2 || !std::isxdigit(static_cast<unsigned char>(text[0])) ||
        !std::isxdigit(static_cast<unsigned char>(text[1]))) {
        return std::nullopt;
    }
    return static_cast<unsigned char>(std::stoi(text, nullptr, 16));
}

std::string InitialHex(unsigned char initial)
{
    return StringFormat("%02X", static_cast<unsigned>(initial)).ToString();
}

std::optional<std::string> Optional(const WebRequest& request, const char* name)
{
    if (!request.HasParameter(name)) {
        return std::nullopt;
    }
    return request.GetParameter(name, "");
}

// The place a key and a row id name; none, refused, for an id (of a row, or
// the key of a list ordered by ids) that is not a plain decimal number.
bool ReadPlace(const WebRequest& request, const char* keyName, const char* rowName, const ListRows::Shape& shape,
               std::optional<ListRows::Place>& place)
{
    const std::optional<std::string> key = Optional(request, keyName);
    const std::optional<std::string> row = Optional(request, rowName);
    if (!key && !row) {
        return true;
    }
    if (key && shape.KeyIsId() && !WholeNumber::ReadCount(*key)) {
        return false;
    }
    std::optional<int> id;
    if (row) {
        id = WholeNumber::ReadCount(*row);
        if (!id) {
            return false;
        }
    }
    place = ListRows::Place(key, id);
    return true;
}

void AddPlace(std::vector<std::pair<std::string, std::string>>& parameters, const char* keyName, const char* rowName,
              const std::optional<ListRows::Place>& place)
{
    if (!place) {
        return;
    }
    if (place->key) {
        parameters.emplace_back(keyName, *place->key);
    }
    if (place->id) {
        parameters.emplace_back(rowName, std::to_string(*place->id));
    }
}

}  // namespace

ListPageView::ListPageView(const ListRows::Shape& shape, const Names& names)
    : m_shape(shape), m_names(names), m_rows(shape)
{
}

std::optional<ListRows::Range> ListPageView::Read(const WebRequest& request, const ListRows::Shape& shape)
{
    ListRows::Range range;
    range.initial = ReadInitial(request.GetParameter(kLetter, ""));
    range.search = request.GetParameter(kSearch, "");
    if (!ReadPlace(request, kFrom, kFromRow, shape, range.from) ||
        !ReadPlace(request, kBefore, kBeforeRow, shape, range.before)) {
        return std::nullopt;
    }
    return range;
}

std::vector<std::pair<std::string, std::string>> ListPageView::Parameters(const ListRows::Range& range)
{
    std::vector<std::pair<std::string, std::string>> parameters;
    if (range.initial) {
        parameters.emplace_back(kLetter, InitialHex(*range.initial));
    }
    if (!range.search.empty()) {
        parameters.emplace_back(kSearch, range.search);
    }
    AddPlace(parameters, kFrom, kFromRow, range.from);
    AddPlace(parameters, kBefore, kBeforeRow, range.before);
    return parameters;
}

std::string ListPageView::Query(const ListRows::Range& range)
{
    std::string query;
    for (const auto& [name, value] : Parameters(range)) {
        query += "&amp;" + name + "=" + ListPageText::Link(value);
    }
    return query;
}

std::string ListPageView::Fields(const ListRows::Range& range)
{
    std::string fields;
    for (const auto& [name, value] : Parameters(range)) {
        fields += ListPageText::Hidden(name, value) + "\n";
    }
    return fields;
}

bool ListPageView::IsFirstPage(const ListRows::Range& range)
{
    return Parameters(range).empty();
}

std::string ListPageView::InitialLabel(unsigned char initial)
{
    if (initial >= 'a' && initial <= 'z') {
        return std::string(1, static_cast<char>(initial - 'a' + 'A'));
    }
    if (initial > ' ' && initial < 0x7f) {
        return std::string(1, static_cast<char>(initial));
    }
    return "#" + InitialHex(initial);
}

ListPageView::Drawn ListPageView::Draw(const ListRows::Range& range, const MakeRender& makeRender,
                                       const std::optional<std::string>& focus)
{
    Drawn drawn;
    if ((IsFirstPage(range) || focus) && !m_rows.HasMoreThan(kWholeList)) {
        // A short list is shown whole.
        const Render render = makeRender({});
        m_rows.Read({}, kWholeList, [&](const ListRows::Row& row) { drawn.rows += render(row); });
        return drawn;
    }
    drawn.shown = range;
    if (focus) {
        drawn.shown = {};
        drawn.shown.from = ListRows::Place(*focus);
        if (m_names.byInitial && !focus->empty()) {
            drawn.shown.initial = static_cast<unsigned char>(focus->front());
        }
    }
    const Render render = makeRender(drawn.shown);
    const ListRows::Page page =
        m_rows.Read(drawn.shown, kPageRows, [&](const ListRows::Row& row) { drawn.rows += render(row); });
    drawn.navigation = Navigation(drawn.shown, page);
    drawn.pager = Pager(drawn.shown, page);
    return drawn;
}

std::string ListPageView::Navigation(const ListRows::Range& range, const ListRows::Page& page)
{
    std::string initials;
    int64_t count = 0;
    if (m_names.byInitial) {
        const auto counts = m_rows.Initials();
        initials = Initials(counts);
        for (const auto& [initial, rows] : counts) {
            count += rows;
        }
    } else {
        count = m_rows.Count();
    }
    const std::string rows = m_names.rows;
    std::string text = StringFormat("The list holds %lld %s", static_cast<long long>(count), rows.c_str()).ToString() +
                       (count > static_cast<int64_t>(kWholeList) ? ", too many to show at once: " : ": ");
    if (!range.search.empty()) {
        text += page.shown == 0 ? "none holds \"" + range.search + "\"."
                                : StringFormat("this page shows %zu of those that hold \"", page.shown).ToString() +
                                      range.search + "\".";
    } else if (range.initial) {
        text += StringFormat("this page shows %zu of those under ", page.shown).ToString() +
                InitialLabel(*range.initial) + ".";
    } else {
        text += StringFormat("this page shows %zu of them. %s, or go on to the next page.", page.shown,
                             m_names.byInitial ? "Choose an initial, search" : "Search")
                    .ToString();
    }
    return "<div class=\"listpages\">\n<p>" + ListPageText::Html(text) + "</p>\n" + initials + SearchForm(range) +
           Pager(range, page) + "</div>\n";
}

std::string ListPageView::Initials(const std::vector<std::pair<unsigned char, int64_t>>& counts) const
{
    std::string links;
    for (const auto& [initial, rows] : counts) {
        ListRows::Range group;
        group.initial = initial;
        links += StringFormat("<a href=\"%s\">%s</a>&nbsp;(%lld) ", Link(group).c_str(),
                              ListPageText::Html(InitialLabel(initial)).c_str(), static_cast<long long>(rows))
                     .ToString();
    }
    return links.empty() ? "" : "<p class=\"initials\">Initials: " + links + "</p>\n";
}

std::string ListPageView::SearchForm(const ListRows::Range& range) const
{
    const std::string rows = m_names.rows;
    return "<form class=\"search\" method=\"get\" action=\"" + std::string(m_names.path) +
           "\" role=\"search\">\n<p><label for=\"Search\">Find " + rows +
           " that hold</label>\n<input id=\"Search\" name=\"Search\" type=\"search\" value=\"" +
           ListPageText::Html(range.search) + "\">\n<button type=\"submit\">Find</button></p>\n</form>\n";
}

std::string ListPageView::Pager(const ListRows::Range& range, const ListRows::Page& page) const
{
    std::string links;
    ListRows::Range other = range;
    other.from.reset();
    other.before.reset();
    // A part past the end shows nothing, and links back to what comes
    // before it.
    const std::optional<ListRows::Place> back = page.first ? page.first : range.from;
    if (page.earlier && back) {
        other.before = *back;
        links += "<a href=\"" + Link(other) + "\" rel=\"prev\">Previous page</a> ";
        other.before.reset();
    }
    if (page.next) {
        other.from = *page.next;
        links += "<a href=\"" + Link(other) + "\" rel=\"next\">Next page</a>";
    }
    return links.empty() ? "" : "<nav class=\"paging\" aria-label=\"Pages\">" + links + "</nav>\n";
}

std::string ListPageView::Link(const ListRows::Range& range) const
{
    const std::string query = Query(range);
    // "&amp;" opens each parameter; the first follows "?".
    return std::string(m_names.path) + (query.empty() ? "" : "?" + query.substr(5));
}
