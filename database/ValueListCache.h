#pragma once
// The process-wide memory of one value-list table (white, black, bypass,
// grey-listing friends, domains): a bounded CacheMap of value and row id
// that the load statement fills, and the published copy that lookups search
// (ValueListSnapshot), built again only after a write moved the change
// count, and only by Publish: a lookup reads the copy published last.
// The CacheMap holds the whole table while a copy is built (a stored entry
// the filter did not see would let its sender through while the page still
// lists it) and is emptied once the copy holds it.
//
// Thread safety: safe for concurrent use. Load and Publish run the load
// statement under the list lock; the table object's row callback must pass
// each row to AddRow, which runs on the loading thread under that lock.

#include "database/ListCache.h"
#include "database/ValueListSnapshot.h"
#include "framework/CacheMap.h"

#include <memory>
#include <string>
#include <string_view>

class ZarnDatabase;

class ValueListCache {
public:
    static constexpr int kLoadColumns = 2;

    using SnapshotPointer = std::shared_ptr<const ValueListSnapshot>;
    // The form in which a stored value is looked up; none keeps it as it is.
    using ValueForm = std::string (*)(std::string_view value);

    explicit ValueListCache(ValueForm form = nullptr) : m_form(form) {}

    ValueListCache(const ValueListCache&) = delete;
    ValueListCache& operator=(const ValueListCache&) = delete;

    // One row of the load statement: values[0] the id ("0" when NULL),
    // values[1] the value ("NULL" when NULL), kept in the cache's form (a
    // row stored in another form, written before the form held or by hand,
    // is found as the form; of two rows of one form the cache keeps one).
    // A row of another width is ignored. Throws std::invalid_argument for an id that is not a decimal
    // integer.
    void AddRow(int argc, char** values);

    // The start-up load: builds and publishes the copy, so the first mail
    // finds the list. Throws what the statement throws.
    void Load(ZarnDatabase& database, const char* loadStatement);

    // Builds a new copy (cache emptied, load statement run through database
    // on the calling thread) and publishes it when the change count moved.
    // A failing build throws SQLiteException and is retried by the next
    // call; the copy published before stays.
    void Publish(ZarnDatabase& database, const char* loadStatement);
    // The copy published last; never reads the database.
    [[nodiscard]] SnapshotPointer Published() const { return m_list.Published(); }
    // The change count moved since the copy was built.
    [[nodiscard]] bool Stale() const { return m_list.Stale(); }

    // Called after a write has succeeded.
    void Changed() { m_list.Changed(); }

private:
    ValueForm m_form;
    CacheMap<std::string> m_cache{CacheMap<std::string>::kUnbounded, 0};
    ListCache<ValueListSnapshot> m_list;
};
