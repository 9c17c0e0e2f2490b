#pragma once
// The tracking log (table `track`): one row per mail whose SMTP session
// reached an outcome (delivered, quarantined, grey-listed, refused by the
// MTA). The session writes the row once it has answered the client; the
// tracking page lists the newest rows or searches them; housekeeping purges
// old rows. A row never changes after it is written.
//
// Every value from a mail or a page reaches SQLite bound or quoted; offsets
// and page sizes are checked integers. Values placed into rows are
// HTML-escaped.
//
// Thread safety: objects are made for one operation or one page request and
// used by one thread; any number may run at once on the shared connection.

#include "database/ZarnDatabase.h"
#include "framework/Pointer.h"

#include <string>

class Email;

class TrackTable : public ZarnDatabase {
public:
    explicit TrackTable(std::string rowTemplate);

    // Nothing to load.
    void Create() {}

    // Writes the mail's row (status, sender, recipients, subject, source
    // IP, reason). A mail still being processed writes none (a Warning
    // line). A row that cannot be written is logged at Error and posted on
    // the status board (slot 5), and the next written row posts that rows
    // are written again; other exceptions (from the mail) pass.
    void Add(const Pointer<Email>& mail);
    // Rendered rows, newest first, whose sender contains from and, when to
    // has 3 or more characters, whose recipients contain to: lines of them
    // (50 outside 1 to 500) after the first offset ones. " " when the query
    // failed (an offset below 0 counts as failed).
    [[nodiscard]] std::string Search(const std::string& from, const std::string& to, int lines, int offset);
    // The newest rows; fails as Search.
    [[nodiscard]] std::string Current(int lines);
    // Deletes rows created before date (compared as text), at most limit of
    // them when limit is above 0, in a transaction of its own on the mail
    // writer. Answers how many; a failure is logged and answers 0.
    int RemoveByDate(const std::string& date, int limit);

    // The page word of a status id: "Delivered", "Quarantined",
    // "GreyListed", or "Error" for anything else.
    [[nodiscard]] static std::string StatusText(const std::string& statusId);

protected:
    int doCallBack(int argc, char** values, char** names) override;

private:
    std::string Listing(const std::string& sql, const char* method);
    void RenderRow(char** values);

    std::string m_rowTemplate;
    std::string m_result;
};
