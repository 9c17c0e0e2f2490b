#pragma once
// The local mail domains (table `domains`): the domains the gateway accepts
// mail for. The SMTP session refuses a recipient outside them to a client
// that may not relay, by an exact lookup (Find) in a process-wide copy
// (ValueListCache): a committed write is in it at once; rows of a
// transaction or of another program come with Publish (an import's end, a
// page, the list watch); lookups never build it. The domain page and
// the setup wizard add, rename, delete and list domains; the page's remote
// action asks for the domains that contain a text (Search), as JSON string
// values.
//
// Thread safety: objects are made for one operation on one thread; Find,
// List, Count and the writes of any number of objects on any threads
// may run at once. Search reads the table and writes only its own object.

#include "database/ValueListCache.h"
#include "database/ValueListSnapshot.h"
#include "database/ZarnDatabase.h"

#include <optional>
#include <string>

class DomainTable : public ZarnDatabase {
public:
    using IdMap = ValueListSnapshot::IdMap;

    DomainTable() = default;

    // Loads the cache at start-up. Failures are logged.
    void Create();
    // Writes store the domain in its one form. They are logged on failure
    // (a domain that is listed already) and leave the change count alone.
    // New answers whether the domain was stored.
    bool New(const std::string& domain);
    void Delete(int id);
    void Update(const std::string& domain, int id);
    // The same, only while the row of the id still holds shown (the domain
    // a page showed, as stored); true when the row was changed.
    bool Delete(int id, const std::string& shown);
    bool Update(const std::string& domain, int id, const std::string& shown);
    // Marks the copy stale. A writer whose rows went into a transaction of
    // its own calls it after the commit: lookups of other threads read
    // committed rows only.
    static void Changed();
    // Builds and publishes a new copy on the calling thread when the copy
    // is stale. Failures are logged; the copy published before stays.
    static void Publish();
    // Publish, or merges a long overlay of changes into a new copy.
    static void Compact();

    // The domains that contain the text (SQL LIKE: ASCII letters in either
    // case, "%" and "_" as wildcards, an empty text matching all), each as
    // a JSON string between double quotes, joined by ", ", in ascending id.
    // What was built before a failure (logged).
    [[nodiscard]] std::string Search(const std::string& text);
    // The id of this domain in its one form (DomainName: lower case, one
    // trailing dot removed), 0 when it is not listed. Rows are found in
    // that form however they were stored. Reads the published copy.
    [[nodiscard]] int Find(const std::string& domain);
    // Row id to domain, ascending id, from the published copy.
    [[nodiscard]] IdMap List();
    // How many domains are listed, from the published copy: a session that
    // refuses relaying while no domain is listed sees a domain the moment
    // a page's write of it is committed.
    [[nodiscard]] size_t Count();

protected:
    int doCallBack(int argc, char** values, char** names) override;

private:
    using Effect = ValueListCache::Effect;

    // Runs a write that names its rows (their id, and domain): a committed
    // one tells the copy what it did; one inside a transaction marks it
    // stale. The count of rows it named; none after a failure (logged).
    std::optional<size_t> Write(const char* operation, const std::string& sql, Effect effect);

    std::string m_result;
};
