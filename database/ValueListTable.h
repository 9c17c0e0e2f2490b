#pragma once
// Base of the lists of one value per row that the mail looks up at every
// mail: the white list, the black list, the bypass list, the local domains
// and the grey-listing friends. Each class keeps its whole table in a
// process-wide ValueListCache and differs from the others only in its
// columns. Every write takes one path (Write): it names the rows it
// changed, which are in the copy the lookups read the moment it returns,
// whatever the list's length. Rows written inside a transaction of the
// writer's, or by another program, only mark the copy stale: they reach
// the lookups with the next Publish (the end of an import, the next page,
// the list watch within a second), which reads the table on a connection of
// its own. Lookups never build a copy.
// Delete and Update act on the row of the id whatever its group, so a row
// seeded under another group can be changed and removed like any other.
// Every writer stores a value in the one form of a list value
// (DomainName::OfListValue: lower case, the one trailing dot of its domain
// removed), the form the mail side looks up in, and refuses a value whose
// domain has an empty label; a row stored in another form (by an older
// version, or by hand) is loaded, found and matched in that form.
//
// Thread safety: objects are made for one operation on one thread; the
// lookups and writes of any number of objects on any threads may run at
// once (the shared state is ValueListCache's).

#include "database/ValueListCache.h"
#include "database/ZarnDatabase.h"

#include <optional>
#include <string>

class ValueListTable : public ZarnDatabase {
public:
    using ValueMap = ValueListSnapshot::ValueMap;
    using IdMap = ValueListSnapshot::IdMap;

    // No group column: the list's rows have none.
    static constexpr int kNoGroup = 0;

    // What sets one list apart: its names, its columns, the group its
    // writes store (kNoGroup for none) and its load statement (in value
    // order, which the table's index gives at once).
    struct Definition {
        const char* className;
        const char* table;
        const char* idColumn;
        const char* valueColumn;
        int group;
        const char* loadStatement;
    };

    // Loads the cache at start-up. Failures are logged.
    void Create();
    // Writes are logged on failure (for example a value that is listed
    // already, or one DomainName::IsListValue refuses) and leave the change
    // count alone. Each answers whether the value was stored, or the row of
    // the id changed (an id of no row is no success).
    bool New(const std::string& value);
    // Stores the value unless it is listed already: a value listed in any
    // group is no failure and stays as it is.
    bool Ensure(const std::string& value);
    bool Delete(int id);
    bool Update(const std::string& value, int id);
    // The same, only while the row of the id still holds shown (the value a
    // page showed, as stored; a NULL shown as the empty text): false,
    // nothing written, once another writer changed or removed it.
    bool Delete(int id, const std::string& shown);
    bool Update(const std::string& value, int id, const std::string& shown);
    // Marks the copy stale. A writer whose rows went into a transaction of
    // its own calls it after the commit: lookups of other threads read
    // committed rows only.
    void Changed() { m_cache.Changed(); }
    // Builds and publishes a new copy on the calling thread when the copy
    // is stale. Failures are logged; the copy published before stays.
    void Publish() { m_cache.PublishLogged(); }
    // Publish, or merges a long overlay of changes into a new copy (the
    // list watch's work).
    void Compact() { m_cache.CompactLogged(); }
    // While an import commits its batches: see ValueListCache::BuildHold.
    [[nodiscard]] ValueListCache::BuildHold HoldBuilds() { return m_cache.HoldBuilds(); }

    // The id of the first listed value, in value order, that occurs inside
    // the text; 0 when none does. An empty text is 0 at once. Reads the
    // published copy only.
    [[nodiscard]] int Search(const std::string& text);
    // The same with each listed value read as a wildcard pattern that must
    // match the whole text.
    [[nodiscard]] int SearchWildcard(const std::string& text);
    // Every listed value with its id, in value order, from the published
    // copy.
    [[nodiscard]] ValueMap List();
    // Every listed value by its id, in ascending id, from the published
    // copy.
    [[nodiscard]] IdMap Ids();
    // How many values are listed, from the published copy.
    [[nodiscard]] size_t Count();
    // The id of exactly this value (as looked up: in its one form), 0 when
    // it is not listed. Reads the published copy only.
    [[nodiscard]] int Find(const std::string& value);

protected:
    ValueListTable(const Definition& definition, ValueListCache& cache);

    using Effect = ValueListCache::Effect;
    // Where a write runs: on the shared connection (the pages' writes), on
    // the mail writer with the mail's rows (a friend a mail makes), or on
    // the mail writer in a transaction of its own (housekeeping's purge).
    enum class Writer { kShared, kMail, kMailAlone };

    // The one path of every write of a list's rows: runs sql, which names
    // the rows it changes (returning their id, then their value), counted
    // as the program's own changes of the table in the same transaction;
    // then tells the copy what the rows did (Effect). Inside a transaction
    // of this thread the rows are not committed yet: they go into it, on
    // the shared connection whatever the writer, and the copy is marked
    // stale instead (its owner marks it again after the commit). A failure
    // is logged as "<class>::<operation> - failed - <error>". The count of
    // rows named; none after a failure.
    std::optional<size_t> Write(const char* operation, const std::string& sql, Effect effect = Effect::kRemoves,
                                Writer writer = Writer::kShared);

    // " returning <id>, <value>;": what every write names.
    [[nodiscard]] std::string Returning() const;

private:
    // The class's group (where it has one) and the value, by the insert
    // statement given.
    bool Insert(const char* operation, const char* insert, const std::string& value);
    // False, logged, for a value no list may hold (DomainName::IsListValue).
    bool IsStorable(const char* operation, const std::string& value) const;
    // The where clause of the row of the id (and, given shown, only while
    // it holds that value), naming the row it changes and its value.
    [[nodiscard]] std::string RowOf(int id, const std::optional<std::string>& shown) const;
    bool UpdateRow(const std::string& value, const std::string& row);

    const Definition& m_definition;
    ValueListCache& m_cache;
};
