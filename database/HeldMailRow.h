#pragma once
// The row of a held mail (grey-listed or quarantined) in its listing page
// and in a digest: both tables decode, cut and place these texts alike.
//
// Immutable once made; safe from any thread.

#include "database/ZarnDatabase.h"

#include <string>
#include <vector>

class HeldMailRow {
public:
    // The rescued column's value once the mail was rescued.
    static constexpr const char* kRescued = "1";

    // Decodes the subject and display body of the stored mail once.
    HeldMailRow(const std::string& id, const std::string& rawMail);

    // The fields every listing row shows; the table adds its own (reason or
    // source address) and the highlight.
    [[nodiscard]] std::vector<ZarnDatabase::RowField> ListFields(const std::string& from, const std::string& to,
                                                                 const std::string& created, const std::string& offset,
                                                                 int viewLength) const;
    // The fields of a digest row; its template places the highlight twice.
    [[nodiscard]] std::vector<ZarnDatabase::RowField> DigestFields(const std::string& from, const std::string& created,
                                                                   const std::string& reason, const std::string& offset,
                                                                   int viewLength, const std::string& highlight) const;

private:
    std::string m_link;
    std::string m_subject;
    std::string m_body;
};
