#include "database/ListRows.h"

#include "framework/CaseFold.h"
#include "framework/WholeNumber.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr unsigned char kLastByte = 0xff;

// The byte as the text that holds it alone, for a comparison of keys.
std::string SingleByteTextSql(unsigned char byte)
{
    constexpr const char* kHex = "0123456789ABCDEF";
    std::string text = "cast(x'";
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0f];
    return text + "' as text)";
}

}  // namespace

ListRows::ListRows(const Shape& shape) : m_shape(shape) {}

std::string ListRows::KeyAsSql(const std::string& key) const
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

std::string ListRows::InitialAndSearchConditions(const Range& range) const
{
    std::string where;
    if (range.initial && !KeyIsId()) {
        // Keys compare byte by byte: the initial's rows lie between it and
        // the next byte.
        where += std::string(" and ") + m_shape.keyColumn + " >= " + SingleByteTextSql(*range.initial);
        if (*range.initial != kLastByte) {
            where += std::string(" and ") + m_shape.keyColumn + " < " + SingleByteTextSql(*range.initial + 1);
        }
    }
    if (!range.search.empty()) {
        std::string any;
        for (const char* column : {m_shape.searched, m_shape.alsoSearched}) {
            if (column != nullptr) {
                any += std::string(any.empty() ? "" : " or ") + "instr(" + kFoldFunction + "(" + column + "), " +
                       Quote(CaseFold::Of(range.search)) + ") > 0";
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
    m_keyNull = argc > 1 && values[1] == nullptr;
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

// Rows of a text key come in the key's index order: NULL keys first, then
// the empty text, then the others, rows of one key by id. Each condition
// of a stretch reads one run of that index.
ListRows::Stretch ListRows::AtAndAfter(const Place& place) const
{
    const std::string key = m_shape.keyColumn;
    const std::string id = m_shape.idColumn;
    if (KeyIsId()) {
        return {" and " + key + " >= " + KeyAsSql(place.key.value_or(""))};
    }
    if (!place.key) {
        return {" and " + key + " is null and " + id + " >= " + std::to_string(place.id.value_or(0)),
                " and " + key + " >= ''"};
    }
    if (place.key->empty()) {
        return {" and " + key + " = '' and " + id + " >= " + std::to_string(place.id.value_or(0)),
                " and " + key + " > ''"};
    }
    return {" and " + key + " >= " + KeyAsSql(*place.key)};
}

// The same runs backwards: each condition's rows come after the next one's.
ListRows::Stretch ListRows::Before(const Place& place) const
{
    const std::string key = m_shape.keyColumn;
    const std::string id = m_shape.idColumn;
    if (KeyIsId()) {
        return {" and " + key + " < " + KeyAsSql(place.key.value_or(""))};
    }
    if (!place.key) {
        return {" and " + key + " is null and " + id + " < " + std::to_string(place.id.value_or(0))};
    }
    if (place.key->empty()) {
        return {" and " + key + " = '' and " + id + " < " + std::to_string(place.id.value_or(0)),
                " and " + key + " is null"};
    }
    return {" and " + key + " < " + KeyAsSql(*place.key), " and " + key + " is null"};
}

std::string ListRows::Order(bool backwards) const
{
    const char* direction = backwards ? " desc" : "";
    if (KeyIsId()) {
        return std::string(" order by ") + m_shape.keyColumn + direction;
    }
    return std::string(" order by ") + m_shape.keyColumn + direction + ", " + m_shape.idColumn + direction;
}

void ListRows::ReadStretch(const Stretch& stretch, const std::string& conditions, bool backwards, size_t limit,
                           const std::function<void(const Row&, const Place&)>& sink)
{
    size_t read = 0;
    for (const std::string& run : stretch) {
        if (read == limit) {
            return;
        }
        Query(Select() + conditions + run + Order(backwards) + " limit " + std::to_string(limit - read) + ";",
              [&](const Row& row) {
                  ++read;
                  const std::string& key = row.at(1);
                  if (KeyIsId() || !key.empty()) {
                      sink(row, Place(key));
                  } else {
                      sink(row, Place(m_keyNull ? std::nullopt : std::optional<std::string>(key),
                                      WholeNumber::ReadCount(row.at(0))));
                  }
              });
    }
}

ListRows::Page ListRows::Read(const Range& range, size_t limit, const RowSink& sink)
{
    const std::string conditions = InitialAndSearchConditions(range);
    Page page;
    if (range.before) {
        // Read backwards from the place, handed on in list order: at most a
        // page is held.
        std::vector<std::pair<Row, Place>> rows;
        ReadStretch(Before(*range.before), conditions, true, limit + 1,
                    [&](const Row& row, const Place& place) { rows.emplace_back(row, place); });
        page.earlier = rows.size() > limit;
        rows.resize(std::min(rows.size(), limit));
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            sink(row->first);
        }
        page.shown = rows.size();
        if (!rows.empty()) {
            page.first = rows.back().second;
        }
        page.next = *range.before;
        return page;
    }
    const Stretch stretch = range.from ? AtAndAfter(*range.from) : Stretch{""};
    ReadStretch(stretch, conditions, false, limit + 1, [&](const Row& row, const Place& place) {
        if (page.shown == limit) {
            page.next = place;
            return;
        }
        if (page.shown++ == 0) {
            page.first = place;
        }
        sink(row);
    });
    if (range.from) {
        ReadStretch(Before(*range.from), conditions, true, 1, [&](const Row&, const Place&) { page.earlier = true; });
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
                  SingleByteTextSql(static_cast<unsigned char>(next)) + " order by " + key + " limit 1;",
              [&](const Row& row) { first = row.at(0); });
        if (!first || first->empty()) {
            break;
        }
        const auto initial = static_cast<unsigned char>(first->front());
        Range group;
        group.initial = initial;
        int64_t count = 0;
        Query("select count(*) from " + std::string(m_shape.table) + " where 1" + InitialAndSearchConditions(group) + ";",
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
    Query(Select() + " and " + m_shape.keyColumn + " = " + KeyAsSql(key) + " limit 1;",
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
