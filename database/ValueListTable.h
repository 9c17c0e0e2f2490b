#pragma once
// Base of the address lists the pipeline consults for every mail: the white
// list, the black list and the bypass list, one value per row. Each class
// keeps its whole table in a process-wide ValueListCache; every successful
// write moves the class's change count and, outside a transaction of the
// writer's, publishes a new copy on the writer's thread. Lookups read the
// copy published last and never build one: a row committed inside a
// transaction, or by another program, reaches them with the next Publish
// (the end of an import, the next page, the list watch within a second).
// New writes the class's group; Delete and Update act on the row of the id
// whatever its group, so a row seeded under another group can be changed
// and removed like any other. Every writer stores a value in the
// one form of a list value (DomainName::OfListValue: lower case, the one
// trailing dot of its domain removed), the form the mail side looks up in,
// and refuses a value whose domain has an empty label; a row stored in
// another form (by an older version, or by hand) is loaded, found and
// matched in that form.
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

    // What sets one list apart: its names, its group and its load statement.
    struct Definition {
        const char* className;
        const char* table;
        const char* idColumn;
        int group;
        const char* loadStatement;
    };

    // Loads the cache at start-up. Failures are logged.
    void Create();
    // Writes are logged on failure (for example a value that is listed
    // already, or one DomainName::IsListValue refuses) and leave the change
    // count alone. Each answers whether the
    // value was stored, or the row of the id changed (an id of no row is
    // no success).
    bool New(const std::string& value);
    // Stores the value unless it is listed already: a value listed in any
    // group is no failure and stays as it is.
    bool Ensure(const std::string& value);
    bool Delete(int id);
    bool Update(const std::string& value, int id);
    // The same, only while the row of the id still holds shown (the value a
    // page showed, as stored): false, nothing written, once another writer
    // changed or removed it.
    bool Delete(int id, const std::string& shown);
    bool Update(const std::string& value, int id, const std::string& shown);
    // Marks the copy stale. A writer whose rows went into a transaction of
    // its own calls it after the commit: lookups of other threads read
    // committed rows only.
    void Changed() { m_cache.Changed(); }
    // Builds and publishes a new copy on the calling thread when the copy
    // is stale. Failures are logged; the copy published before stays.
    void Publish();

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
    // The id of exactly this value in the one form of a list value, 0 when
    // it is not listed; from the published copy, at the cost of one value.
    [[nodiscard]] int Find(const std::string& value);

protected:
    ValueListTable(const Definition& definition, ValueListCache& cache);

    int doCallBack(int argc, char** values, char** names) override;

    // Runs a write statement; on success moves the change count (and
    // publishes, see Written), on failure logs "<class>::<operation> -
    // failed - <error>". True on success.
    bool Write(const char* operation, const std::string& sql);

private:
    // The class's group and the value, by the insert statement given.
    bool Insert(const char* operation, const char* insert, const std::string& value);
    // False, logged, for a value no list may hold (DomainName::IsListValue).
    bool IsStorable(const char* operation, const std::string& value) const;
    // The where clause of the row of the id (and, given shown, only while
    // it holds that value), naming the row it changes.
    [[nodiscard]] std::string RowOf(int id, const std::optional<std::string>& shown) const;
    bool UpdateRow(const std::string& value, const std::string& row);
    // Write of one row by id: true when exactly that row changed.
    bool WriteRow(const char* operation, const std::string& sql);
    // After a write: marks the copy stale and, when the write was committed
    // (no transaction of this thread is open), publishes at once.
    void Written();

    const Definition& m_definition;
    ValueListCache& m_cache;
};
