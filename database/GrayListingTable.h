#pragma once
// The grey-listed mails (table `gray_listing`): one row per grey-listing
// key, the mail refused with a temporary failure on its first attempt. The
// pipeline looks a mail's key up inside the window (Search) and lets it
// pass when found, else stores it (Add); a mail that comes back after the
// window starts a new window. The grey-listing page lists, searches and
// rescues rows; the digest thread lists a user's rows; housekeeping purges
// old rows. The key and the window come from GrayListingSettings.
//
// Every value from a mail or a page reaches SQLite bound or quoted; ids,
// offsets, page sizes and dates are checked integers. Values placed into
// rows are HTML-escaped.
//
// Thread safety: objects are made for one operation or one page request and
// used by one thread; any number may run at once on the shared connection.
// The unique key keeps one row when two sessions store the same mail.

#include "database/HeldMailTable.h"
#include "framework/Pointer.h"

#include <string>

class Email;

class GrayListingTable : public HeldMailTable {
public:
    static constexpr int kSearchFailed = -1;

    enum class AddResult {
        kStored,         // a new row: the first attempt, or a new window
        kAlreadyStored,  // a row with the key waits inside its window
        kFailed,         // the database failed; nothing stored
    };

    explicit GrayListingTable(std::string rowTemplate);

    // Nothing to load.
    void Create() {}

    // The mail's grey-listing key, 32 lower-case hex digits: with the
    // triplet setting on (or for a mail without a fingerprint) the MD5 of
    // envelope sender, recipients and subject, else the mail's own MD5.
    [[nodiscard]] static std::string Key(Email& mail);

    // Stores the mail under its key. A row of the key that is at or past
    // the window's end is replaced, so the mail's retry starts a new
    // window; a younger one stays as it is. Database failures are logged;
    // other exceptions (from the mail) pass.
    AddResult Add(const Pointer<Email>& mail);
    // The id of the row holding the mail's key created inside the window
    // (both bounds excluded), 0 when there is none, kSearchFailed when the
    // query failed.
    [[nodiscard]] int Search(const Pointer<Email>& mail);

    // The page's listing.
    using HeldMailTable::Search;

    // The digest rows of one recipient ("<address>" matches that
    // address whole, other text as a substring): not rescued, grey-listed from 25
    // minutes before since (UTC "%Y-%m-%d %H:%M:%S") to 25 minutes ago,
    // taken from the 50 newest. " " when the query failed.
    [[nodiscard]] std::string DigestSearch(const std::string& since, const std::string& recipient);

    // Rescue's record holds the elements email_from, email_to, email_body,
    // email_subject, email_sourceip, email_created and email_rescued.
    // Deletes the row the window search found.
    void Remove(int id);

protected:
    int doCallBack(int argc, char** values, char** names) override;

private:
    // The values of a new row, bound to the insert.
    struct Row {
        std::string key;
        std::string sender;
        std::string recipients;
        std::string subject;
        std::string body;
        std::string sourceIp;
        std::string bodyView;
    };

    static Row MakeRow(const std::string& key, Email& mail);
    // False when the insert failed; the error text is kept for the log. A
    // failure that ended the transaction throws.
    static bool Insert(SqlLite& db, const Row& row, std::string& error);
    static bool HasKey(SqlLite& db, const std::string& key);
    void RenderListRow(char** values);
    void RenderDigestRow(char** values);
    void BuildRecord(char** values);
};
