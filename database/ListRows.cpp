#include "database/ListRows.h"

#include "framework/WholeNumber.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr unsigned char kLastByte = 0xff;

// The byte as the text that holds it alone, for a comparison of keys.
std::string ByteText(unsigned char byte)
{
    constexpr const char* kHex = "0123456789ABCDEF";
    std::string text = "cast(x'";
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0f];
    return text + "' as text)";
}

}  // namespace

ListRows::ListRows(const Shape& shape) : m_shape(shape) {}

bool ListRows::KeyIsId() const
{
    return std::string_view(m_shape.keyColumn) == m_shape.idColumn;
}

std::string ListRows::KeyLiteral(const std::string& key) const
{
    if (!KeyIsId()) {
        return Quote(key);
    }
    return std::to_string(WholeNumber::ReadCount(key).value_or(0));
}

std::string ListRows::Select() const
{
    std::string columns = std::string(m_shape.idColumn) + ", " + m_shape.keyColumn;
    if (*m_shape.columns != '\0') {
        columns += std::string(", ") + m_shape.columns;
    }
    return "select " + columns + " from " + m_shape.table + " where 1";
}

std::string ListRows::Narrowing(const Range& range) const
{
    std::string where;
    if (range.initial && !KeyIsId()) {
        // Keys compare byte by byte: the initial's rows lie between it and
        // the next byte.
        where += std::string(" and ") + m_shape.keyColumn + " >= " + ByteText(*range.initial);
        if (*range.initial != kLastByte) {
            where += std::string(" and ") + m_shape.keyColumn + " < " + ByteText(*range.initial + 1);
        }
    }
    if (!range.search.empty()) {
        std::string any;
        for (const char* column : {m_shape.searched, m_shape.alsoSearched}) {
            if (column != nullptr) {
                any += std::string(any.empty() ? "" : " or ") + "instr(lower(" + column + "), lower(" +
                       Quote(range.search) + ")) > 0";
            }
        }
        where += " and (" + any + ")";
    }
    return where;
}

int ListRows::doCallBack(int argc, char** values, char** /*names*/)
{
    if (m_sink == nullptr) {
        return 0;
    }
    Row row;
    row.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        row.emplace_back(values[i] != nullptr ? values[i] : "");
    }
    (*m_sink)(row);
    return 0;
}

void ListRows::Query(const std::string& sql, const RowSink& sink)
{
    m_sink = &sink;
    try {
        Execute(sql);
    } catch (...) {
        m_sink = nullptr;
        throw;
    }
    m_sink = nullptr;
}

ListRows::Page ListRows::Read(const Range& range, size_t limit, const RowSink& sink)
{
    const std::string key = m_shape.keyColumn;
    const std::string narrowing = Narrowing(range);
    const std::string more = " limit " + std::to_string(limit + 1) + ";";
    Page page;
    if (range.before) {
        // Read backwards from the key, handed on in list order: at most a
        // page is held.
        std::vector<Row> rows;
        Query(Select() + narrowing + " and " + key + " < " + KeyLiteral(*range.before) + " order by " + key +
                  " desc" + more,
              [&](const Row& row) { rows.push_back(row); });
        page.earlier = rows.size() > limit;
        rows.resize(std::min(rows.size(), limit));
        std::for_each(rows.rbegin(), rows.rend(), sink);
        page.shown = rows.size();
        if (!rows.empty()) {
            page.first = rows.back().at(1);
        }
        page.next = *range.before;
        return page;
    }
    const std::string from = range.from ? " and " + key + " >= " + KeyLiteral(*range.from) : "";
    Query(Select() + narrowing + from + " order by " + key + more, [&](const Row& row) {
        if (page.shown == limit) {
            page.next = row.at(1);
            return;
        }
        if (page.shown++ == 0) {
            page.first = row.at(1);
        }
        sink(row);
    });
    if (range.from) {
        bool earlier = false;
        Query("select 1 from " + std::string(m_shape.table) + " where 1" + narrowing + " and " + key + " < " +
                  KeyLiteral(*range.from) + " limit 1;",
              [&](const Row&) { earlier = true; });
        page.earlier = earlier;
    }
    return page;
}

int64_t ListRows::Count()
{
    int64_t count = 0;
    Query("select count(*) from " + std::string(m_shape.table) + ";",
          [&](const Row& row) { count = WholeNumber::ReadCount(row.at(0)).value_or(0); });
    return count;
}

std::vector<std::pair<unsigned char, int64_t>> ListRows::Initials()
{
    // The key's index, read from initial to initial: the first key at or
    // after a byte gives the next initial, and the keys between it and the
    // next byte its count. Nothing but the index is held.
    std::vector<std::pair<unsigned char, int64_t>> initials;
    const std::string key = m_shape.keyColumn;
    int next = 0;
    while (next <= kLastByte) {
        std::optional<std::string> first;
        Query("select " + key + " from " + m_shape.table + " where " + key + " >= " +
                  ByteText(static_cast<unsigned char>(next)) + " order by " + key + " limit 1;",
              [&](const Row& row) { first = row.at(0); });
        if (!first || first->empty()) {
            break;
        }
        const auto initial = static_cast<unsigned char>(first->front());
        Range group;
        group.initial = initial;
        int64_t count = 0;
        Query("select count(*) from " + std::string(m_shape.table) + " where 1" + Narrowing(group) + ";",
              [&](const Row& row) { count = WholeNumber::ReadCount(row.at(0)).value_or(0); });
        initials.emplace_back(initial, count);
        next = initial + 1;
    }
    return initials;
}

bool ListRows::HasMoreThan(size_t rows)
{
    bool more = false;
    Query("select 1 from " + std::string(m_shape.table) + " limit 1 offset " + std::to_string(rows) + ";",
          [&](const Row&) { more = true; });
    return more;
}

std::optional<ListRows::Row> ListRows::ById(int id)
{
    std::optional<Row> found;
    Query(Select() + " and " + m_shape.idColumn + " = " + std::to_string(id) + " limit 1;",
          [&](const Row& row) { found = row; });
    return found;
}

std::optional<ListRows::Row> ListRows::ByKey(const std::string& key)
{
    std::optional<Row> found;
    Query(Select() + " and " + m_shape.keyColumn + " = " + KeyLiteral(key) + " limit 1;",
          [&](const Row& row) { found = row; });
    return found;
}

std::optional<ListRows::Row> ListRows::ByKeyForm(const std::string& form)
{
    if (std::optional<Row> exact = ByKey(form)) {
        return exact;
    }
    const std::string key = m_shape.keyColumn;
    std::optional<Row> found;
    Query(Select() + " and (lower(" + key + ") = " + Quote(form) + " or lower(" + key + ") = " + Quote(form + ".") +
              ") limit 1;",
          [&](const Row& row) { found = row; });
    return found;
}

std::optional<int> ListRows::OtherHolding(const char* column, const std::string& value, int exceptId)
{
    std::optional<int> found;
    Query("select " + std::string(m_shape.idColumn) + " from " + m_shape.table + " where " + column + " = " +
              Quote(value) + " and " + m_shape.idColumn + " <> " + std::to_string(exceptId) + " limit 1;",
          [&](const Row& row) { found = WholeNumber::ReadCount(row.at(0)); });
    return found;
}
