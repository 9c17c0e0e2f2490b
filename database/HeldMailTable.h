#pragma once
// Base of the tables that hold a mail for a later rescue (grey listing,
// quarantine): both read one row's tagged record to send the mail again,
// and mark the row once it was sent. The derived table's callback builds
// the record into m_result, with the stored lines as the MTA reads them
// (m_linesAsSent says how the row keeps them); its log lines name the
// derived class.
//
// Thread safety: as the derived tables; an object belongs to one thread.

#include "database/ZarnDatabase.h"

#include <string>

class HeldMailTable : public ZarnDatabase {
public:
    // The tagged record of the row whose id is given in Base64, or "" when
    // there is no such row, the id is not the Base64 of a decimal integer,
    // or the query failed: an empty text is never a mail.
    [[nodiscard]] std::string Rescue(const std::string& encodedId);
    // Marks the row rescued; false when no row was marked (an id that is
    // no row's, or a failed update).
    bool Rescued(const std::string& encodedId);

protected:
    // Where a derived table keeps its mails.
    struct Layout {
        const char* className;
        const char* table;
        const char* idColumn;
        // The record's columns, in the order its callback reads them.
        const char* recordColumns;
    };

    explicit HeldMailTable(const Layout& layout) : m_layout(layout) {}

    std::string m_result;
    // The row Rescue reads holds its lines as the client sent them.
    bool m_linesAsSent = false;

private:
    [[nodiscard]] std::string Place(const char* method) const;

    Layout m_layout;
};
