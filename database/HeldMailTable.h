#pragma once
// Base of the tables that hold a mail for a later rescue (grey listing,
// quarantine): their page listings, reading one row's tagged record to
// send the mail again, marking the row once it was sent, and the purge.
// The derived table's callback renders the listing rows and builds the
// record into m_result, with the stored lines as the MTA reads them
// (m_linesAsSent says how the row keeps them); log lines name the derived
// class.
//
// Every value from a page reaches SQLite quoted; ids, offsets, page sizes
// and dates are checked integers.
//
// Thread safety: as the derived tables; an object belongs to one thread.

#include "database/ZarnDatabase.h"

#include <string>

class HeldMailTable : public ZarnDatabase {
public:
    // Rendered list rows, newest first, lines of them (50 outside 1 to 500)
    // after the first offset ones, or " " when the query failed (an offset
    // below 0 counts as failed). from must occur in the sender; to and
    // subject, when longer than 2 characters, in the recipients and
    // subject. date 0 sets no limit (MailRowText::CreatedBefore).
    [[nodiscard]] std::string Search(const std::string& from, const std::string& to, const std::string& subject,
                                     int date, int lines, int offset);
    // The newest rows before the optional date limit; fails as Search.
    [[nodiscard]] std::string Current(int date, int lines);

    // The tagged record of the row whose id is given in Base64, or "" when
    // there is no such row, the id is not the Base64 of a decimal integer,
    // or the query failed: an empty text is never a mail.
    [[nodiscard]] std::string Rescue(const std::string& encodedId);
    // Marks the row rescued; false when no row was marked (an id that is
    // no row's, or a failed update).
    bool Rescued(const std::string& encodedId);

    // Deletes rows created before date (compared as text), at most limit of
    // them when limit is above 0, in a transaction of its own on the mail
    // writer. Answers how many; a failure is logged and answers 0.
    int RemoveByDate(const std::string& date, int limit);

protected:
    // Where a derived table keeps its mails.
    struct Layout {
        const char* className;
        const char* table;
        const char* idColumn;
        // The record's columns, in the order its callback reads them.
        const char* recordColumns;
        // The select of the listing rows, up to its conditions.
        const char* listColumns;
        // Newest first, then the limit.
        const char* order;
    };

    HeldMailTable(const Layout& layout, std::string rowTemplate);

    // The rows the query renders, or " " when it failed (logged as
    // "<class>::<method> - failed - <error>").
    std::string Listing(const std::string& sql, const char* method);

    std::string m_rowTemplate;
    std::string m_result;
    // The rows the page skipped, placed into each row's links.
    std::string m_offset = "0";
    int m_viewLength = kDefaultViewLength;
    // The row Rescue reads holds its lines as the client sent them.
    bool m_linesAsSent = false;

private:
    [[nodiscard]] std::string Place(const char* method) const;

    Layout m_layout;
};
