#pragma once
// The local mail domains (table `domains`): the domains the gateway accepts
// mail for, a value list (ValueListTable) of its own columns, without a
// group. The SMTP session refuses a recipient outside them to a client
// that may not relay, by an exact lookup (Find) in the process-wide copy;
// a session that refuses relaying while no domain is listed sees a domain
// the moment a page's write of it is committed (Count). The domain page
// and the setup wizard add, rename, delete and list domains (Ids, in
// ascending id); the page's remote action asks for the domains that
// contain a text (Containing), as JSON string values.
//
// Thread safety: as ValueListTable; Containing reads the table and writes
// only its own object.

#include "database/ValueListTable.h"

#include <string>

class DomainTable : public ValueListTable {
public:
    DomainTable();

    // The domains that contain the text (SQL LIKE: ASCII letters in either
    // case, "%" and "_" as wildcards, an empty text matching all), each as
    // a JSON string between double quotes, joined by ", ", in ascending id.
    // What was built before a failure (logged).
    [[nodiscard]] std::string Containing(const std::string& text);

protected:
    int doCallBack(int argc, char** values, char** names) override;

private:
    std::string m_result;
};
