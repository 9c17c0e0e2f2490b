#pragma once
// The quarantine (table `quarantined`): the mails the pipeline judged to be
// spam, each with the reason code of the filter that decided. The pipeline
// stores them (Add); the quarantine page lists, searches and rescues them;
// the digest thread lists a user's new ones; housekeeping purges old rows.
// Beside the table, the process-wide QuarantineCache, when switched on,
// keeps a like mail (same MD5 or near signature) from being stored twice.
//
// Every value from a mail or a page reaches SQLite bound or quoted; ids,
// offsets, page sizes and dates are checked integers. Values placed into
// rows are HTML-escaped.
//
// Thread safety: objects are made for one operation or one page request and
// used by one thread; any number may run at once on the shared connection.
// The cache operations are safe from any thread.

#include "database/HeldMailTable.h"
#include "framework/Pointer.h"

#include <string>

class Email;

class QuarantinedTable : public HeldMailTable {
public:
    static constexpr int kCacheLimit = 20000;

    explicit QuarantinedTable(std::string rowTemplate);

    // Nothing to load: the cache starts empty.
    void Create() {}

    // Stores the spam mail with its reason code, unless the cache knows a
    // like mail. Database failures are logged; other exceptions (from the
    // mail) pass.
    // False only when the store failed: a mail already in the cache counts
    // as kept.
    [[nodiscard]] bool Add(const Pointer<Email>& mail);

    // The digest rows of one recipient address (without brackets, any
    // case, found whole among the mail's recipients): not rescued, quarantined at or after
    // since (UTC "%Y-%m-%d %H:%M:%S") for one of the reasons (decimal ids
    // separated by commas; others are ignored), at most 50. " " when the
    // query failed.
    [[nodiscard]] std::string DigestSearch(const std::string& since, const std::string& recipient,
                                           const std::string& reasons);

    // Rescue's record holds the elements email_from, email_to, email_body,
    // email_subject, email_quarantined_by_id, email_rescued, and
    // email_created in local time. RemoveByDate leaves the cache the
    // fingerprints of the rows it deletes.

    // True when the cache is on and knows the mail or a like one. A mail
    // without a fingerprint is never known.
    [[nodiscard]] static bool FindInCache(const Pointer<Email>& mail);
    // Enters the mail's fingerprint when the cache is on and the mail has
    // one, then trims the cache to this object's limit.
    void AddToCache(const Pointer<Email>& mail);
    static void ClearCache();
    // Sets the cache switch from the setting `use_quarantine_cache` (on
    // when 1). Start-up calls it once, before any mail arrives.
    static void InitialiseCacheSwitch();
    [[nodiscard]] static bool IsCacheEnabled();

    // Adds the column `email_sourceip` to a quarantine written before it
    // existed; a table that has it is left as it is. Failures are logged.
    void UpgradeVersion2();

protected:
    int doCallBack(int argc, char** values, char** names) override;

private:
    void RenderListRow(char** values);
    void RenderDigestRow(char** values);
    void BuildRecord(char** values);

    int m_cacheLimit = kCacheLimit;
};
