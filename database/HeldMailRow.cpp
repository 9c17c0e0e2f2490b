/*
 * Turns one stored mail into the named fields that fill a row template, in a longer form for the
 * list and another for the digest. The constructor parses the raw mail and encodes the id once,
 * and both methods combine the results with the column values handed to them. Each field carries a
 * kind, which has to fit where its value comes from: plain text, text with entities, or markup.
 */
#include "database/HeldMailRow.h"

#include "database/MailRowText.h"
#include "framework/Base64.h"

namespace {

constexpr size_t kListSenderLength = 30;
constexpr size_t kListSubjectLength = 60;
constexpr size_t kDigestSubjectLength = 80;
constexpr const char* kRecipientsTitle = "Recipients:- ";

using Kind = ZarnDatabase::FieldKind;

}  // namespace

// The link is the id in Base64, so id "42" becomes "NDI=" and serves the name, rescue and anchor
// fields alike.
HeldMailRow::HeldMailRow(const std::string& id, const std::string& rawMail) : m_link(Base64::Encode(id))
{
    MailRowText::ConvertRawEmail(rawMail, m_subject, m_body);
}

std::vector<ZarnDatabase::RowField> HeldMailRow::ListFields(const std::string& from, const std::string& to,
                                                            const std::string& created, const std::string& offset,
                                                            int viewLength) const
{
    // The recipients go in twice, shortened by TrimList for the cell and in full for the title.
    // The sender is cut to 30 and the subject to 60.
    return {
        {"EmailFrom", MailRowText::Prefix(from, kListSenderLength), Kind::kText},
        {"EmailSubject", ZarnDatabase::CutText(m_subject, kListSubjectLength), Kind::kEntityText},
        {"EmailBody", MailRowText::ListBody(m_body, viewLength), Kind::kEntityText},
        {"EmailTo", MailRowText::TrimList(to), Kind::kText},
        {"EmailCreated", created, Kind::kText},
        {"NameLink", m_link, Kind::kText},
        {"RescueLink", m_link, Kind::kText},
        {"OffSet", offset, Kind::kText},
        {"AnchorLink", m_link, Kind::kText},
        {"RescueTitle", kRecipientsTitle + to, Kind::kText},
    };
}

std::vector<ZarnDatabase::RowField> HeldMailRow::DigestFields(const std::string& from, const std::string& created,
                                                              const std::string& reason, const std::string& offset,
                                                              int viewLength, const std::string& highlight) const
{
    // Here the sender stays whole, the subject may run to 80, and the recipients are left out.
    return {
        {"EmailFrom", from, Kind::kText},
        {"EmailSubject", ZarnDatabase::CutText(m_subject, kDigestSubjectLength), Kind::kEntityText},
        {"EmailCreated", created, Kind::kText},
        {"QuarantinedBy", reason, Kind::kText},
        {"NameLink", m_link, Kind::kText},
        {"RescueLink", m_link, Kind::kText},
        {"OffSet", offset, Kind::kText},
        {"AnchorLink", m_link, Kind::kText},
        {"EmailBody", MailRowText::DigestBody(m_body, viewLength), Kind::kEntityText},
        {"RowHighlight", highlight, Kind::kMarkup},
        {"RowHighlight", highlight, Kind::kMarkup},
    };
}
