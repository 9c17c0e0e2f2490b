#pragma once
// Base of the client address lists: trusted clients, white-listed and
// black-listed clients, each entry an IPv4 address or a CIDR range with a
// description. The pipeline asks whether a client address falls into an
// entry (Match), served from a process-wide IPListSnapshot that is
// reloaded only after a write moved the class's change count. The list
// pages add, delete and list entries; Search renders every row into the
// row template given to the constructor, with the address and description
// HTML-escaped. The database upgrade rebuilds a list of an older layout,
// whose addresses were stored as integers, in the current one.
//
// Thread safety: objects are made for one operation on one thread; Match,
// the writes and Search of any number of objects on any threads may run at
// once. A build is done under the class's list lock; a Match in progress
// keeps searching the copy it started with.

#include "database/DatabaseSchema.h"
#include "database/IPListSnapshot.h"
#include "database/ListCache.h"
#include "database/ZarnDatabase.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class IPListTable : public ZarnDatabase {
public:
    // What sets one list apart: its names and statements.
    struct Definition {
        const char* className;
        const char* table;
        const char* idColumn;
        const char* loadStatement;
    };

    // Whether a text from outside may be stored as an entry: a dotted quad
    // with an optional "/n", read strictly (IPv4Address: no leading zeros,
    // octal, hex or short forms), whose network is not 0.0.0.0, which holds
    // no address.
    [[nodiscard]] static bool IsEntry(std::string_view text);

    // Loads the list at start-up. Failures are logged.
    void Create();
    // Builds and publishes a new copy on the calling thread when the copy
    // is stale. Failures are logged; the copy published before stays.
    void Publish();
    // Marks the copy stale (a row another program wrote).
    void Changed() { m_list.Changed(); }
    // Writes (group 6) are logged on failure (an address or a description
    // that is listed already) and leave the change count alone. New answers
    // whether the entry was stored; it stores no text that IsEntry refuses.
    bool New(const std::string& ip, const std::string& description);
    void Delete(int id);
    // The same, only while the row of the id still holds the entry shown
    // (its address and description as stored): true when the row was
    // removed.
    bool Delete(int id, const std::string& shownIp, const std::string& shownDescription);

    // Whether the file holds an entry of exactly this address and
    // description; false when the read failed (logged).
    [[nodiscard]] bool Holds(const std::string& ip, const std::string& description);

    // The id of the first entry, in text order, that holds the address (a
    // 32-bit value in network byte order); 0 when none does. Reads the
    // published copy only.
    [[nodiscard]] int Match(uint32_t address);

    // Every row rendered from the row template ("[$IP]", "[$Description]",
    // "[$IPLink]" with the plain decimal id, "[$RowHighlight]" "Gray" on
    // odd rows), in description order; " " after a failure.
    [[nodiscard]] std::string Search();

    // True while the table still has an older layout: other columns, or
    // addresses stored as integers. Throws SQLiteException.
    [[nodiscard]] bool HasOldLayout();

protected:
    IPListTable(const Definition& definition, ListCache<IPListSnapshot>& list, std::string rowTemplate);

    // Rebuilds a table of an older layout from its creation text and adds
    // every old entry again, its address turned into dotted text. All or
    // nothing: a failure is logged as "<class>::<operation> - failed - ..."
    // and leaves the old table as it was. A table of the current layout is
    // left alone, so the upgrade may run it again.
    void Migrate(const char* operation, SchemaTable schemaTable);

    int doCallBack(int argc, char** values, char** names) override;

private:
    bool Write(const char* operation, const std::string& sql);
    // Marks the list stale, and publishes it unless a transaction of this
    // thread holds the rows.
    void Written();
    std::string InsertSql(const std::string& ip, const std::string& description) const;
    void AddLoadedRow(char** values);
    void AddUpgradedRow(char** values);

    const Definition& m_definition;
    ListCache<IPListSnapshot>& m_list;
    std::string m_rowTemplate;
    std::string m_result;
    bool m_rendering = false;
    IPListSnapshot::AddressMap m_loaded;  // rows of the load in progress
};
