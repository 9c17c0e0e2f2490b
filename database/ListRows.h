#pragma once
// Bounded reads of a list's rows for its pages, straight from the file on
// the query-only reader, never from the copies the mail judges with: a page
// of rows in the list's order from a key on (or the page before a key),
// narrowed to one initial byte of the key or to rows that hold a text; the
// count of rows under each initial byte; one row by its id or its key; the
// id of another row that holds a text. Every query names its limit, and the
// rows of a forward page reach the caller one at a time as SQLite steps to
// them, so a page of a list of any length holds no more than what it shows.
//
// Thread safety: an object belongs to the thread that made it.

#include "database/ZarnDatabase.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class ListRows : public ZarnDatabase {
public:
    // What sets one list apart.
    struct Shape {
        const char* table;
        const char* idColumn;
        // The column the list is ordered by, one value per row: a text, or
        // the id itself.
        const char* keyColumn;
        // The columns a row gives after its id and key, "" for none.
        const char* columns;
        // The columns a search looks in; the second may be none.
        const char* searched;
        const char* alsoSearched = nullptr;

        // The list is ordered by its ids.
        [[nodiscard]] bool KeyIsId() const { return std::string_view(keyColumn) == idColumn; }
    };

    // A row: its id, its key, then the shape's columns; NULL as "".
    using Row = std::vector<std::string>;
    using RowSink = std::function<void(const Row&)>;

    // A place in the list's order: a row's key. Rows of an empty key (NULL,
    // which is no key, then the empty text: a page shows both as empty)
    // come first, in id order, and may be many: their place holds the id
    // too.
    struct Place {
        Place() = default;
        // A text key's place (one that is empty is the first of its kind).
        Place(std::string rowKey) : key(std::move(rowKey)) {}  // NOLINT(google-explicit-constructor)
        Place(std::optional<std::string> rowKey, std::optional<int> rowId) : key(std::move(rowKey)), id(rowId) {}

        std::optional<std::string> key;
        std::optional<int> id;

        bool operator==(const Place&) const = default;
    };

    // Which rows a page shows.
    struct Range {
        // Rows from this place on; from the first without one.
        std::optional<Place> from;
        // Rows before this place (the page before the one that began with
        // it); wins over from.
        std::optional<Place> before;
        // Only rows whose key begins with this byte.
        std::optional<unsigned char> initial;
        // Only rows whose searched columns hold this text, letters in any
        // case; empty for all.
        std::string search;
    };

    // Where a page read stands in its range.
    struct Page {
        size_t shown = 0;
        // The place of the first row shown.
        std::optional<Place> first;
        // The place the next page begins at; none after the last row.
        std::optional<Place> next;
        // Rows come before the first one shown.
        bool earlier = false;
    };

    explicit ListRows(const Shape& shape);

    // At most limit rows of the range, in list order, each handed to sink.
    // Throws SQLiteException when the file cannot be read.
    Page Read(const Range& range, size_t limit, const RowSink& sink);
    [[nodiscard]] int64_t Count();
    [[nodiscard]] bool HasMoreThan(size_t rows);
    // The rows under each initial byte of the key, in byte order.
    [[nodiscard]] std::vector<std::pair<unsigned char, int64_t>> Initials();
    [[nodiscard]] std::optional<Row> ById(int id);
    [[nodiscard]] std::optional<Row> ByKey(const std::string& key);
    // A row whose key is the text, or would be in the one form of a list
    // value (ASCII letters lowered, one final dot dropped): a row stored in
    // another form by an older version or by hand.
    [[nodiscard]] std::optional<Row> ByKeyForm(const std::string& form);
    // The id of a row other than exceptId whose column holds exactly the
    // value; none when no row does.
    [[nodiscard]] std::optional<int> OtherHolding(const char* column, const std::string& value, int exceptId);

protected:
    int doCallBack(int argc, char** values, char** names) override;

private:
    // Conditions on the rows, each beginning with " and ", that together
    // make a stretch of the list in its order: each one's rows come before
    // the next one's.
    using Stretch = std::vector<std::string>;

    [[nodiscard]] std::string Select() const;
    // The conditions of the range but its from and before, each beginning
    // with " and ".
    [[nodiscard]] std::string InitialAndSearchConditions(const Range& range) const;
    // A key as SQL: a text quoted, the id as its number (0 for text that is
    // none, which names no row).
    [[nodiscard]] std::string KeyAsSql(const std::string& key) const;
    [[nodiscard]] bool KeyIsId() const { return m_shape.KeyIsId(); }
    // The rows at the place and after it, and those before it.
    [[nodiscard]] Stretch AtAndAfter(const Place& place) const;
    [[nodiscard]] Stretch Before(const Place& place) const;
    // The order of the rows, forwards or backwards.
    [[nodiscard]] std::string Order(bool backwards) const;
    // Reads at most limit rows of the stretch, narrowed, in order, each
    // handed to sink with its place.
    void ReadStretch(const Stretch& stretch, const std::string& conditions, bool backwards, size_t limit,
                     const std::function<void(const Row&, const Place&)>& sink);
    // Runs the query with each row going to sink.
    void Query(const std::string& sql, const RowSink& sink);

    const Shape& m_shape;
    const RowSink* m_sink = nullptr;
    // The key of the row handed to the sink is NULL.
    bool m_keyNull = false;
};
