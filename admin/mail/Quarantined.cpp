/*
 * Supplies the quarantine's rows to the shared mail view and rescues a quarantined mail in one of
 * two ways, chosen by a setting: sent through MailRescue, or handed to the browser as a file.
 */
#include "admin/mail/Quarantined.h"

#include "admin/mail/MailRescue.h"
#include "database/QuarantinedTable.h"
#include "framework/Config.h"
#include "framework/SettingsTable.h"
#include "web/WebResponse.h"

Quarantined::Quarantined()
    : MailViewPage("Quarantined.srv", "Quarantined", "email-to-view1", "Quarantine->Quarantined")
{
}

Pointer<WebServlet> Quarantined::Clone()
{
    return MakePointer<Quarantined>();
}

void Quarantined::GetActions(WebRequest& request, WebResponse& response)
{
    // Must be read before the base call, which may run RescueRow and so use the flag.
    m_rescueToFile = Config::Flag(setting::kUseRescueToFile);
    MailViewPage::GetActions(request, response);
}

std::string Quarantined::CurrentRows(const std::string& rowTemplate)
{
    return QuarantinedTable(rowTemplate).Current(m_date, m_lines);
}

std::string Quarantined::SearchRows(const std::string& rowTemplate, const std::string& to)
{
    // Uses the filtered recipient passed in, not m_emailTo: for a mail user only the former has
    // the brackets.
    return QuarantinedTable(rowTemplate).Search(m_emailFrom, to, m_emailSubject, m_date, m_lines, m_offset);
}

void Quarantined::RescueRow(int id, const std::string& again, WebResponse& response)
{
    if (m_rescueToFile) {
        RescueToFile(id, response);
        return;
    }
    DoRescue(id, again);
}

bool Quarantined::RescuesToFile() const
{
    // Asked before GetActions reads the setting for the rescue itself.
    return Config::Flag(setting::kUseRescueToFile);
}

void Quarantined::DoRescue(int id, const std::string& again)
{
    // The session id lets Rescue accept the value that was issued to this session for sending
    // again.
    ShowOutcome(MailRescue(MailRescue::kQuarantined, m_loginUserId, !m_isNotAdmin, GetSessionId()).Rescue(id, again), id);
}

const MailRescue::Variant& Quarantined::RescueVariant() const
{
    return MailRescue::kQuarantined;
}

void Quarantined::RescueToFile(int id, WebResponse& response)
{
    // The table takes the encoded id, while MailRescue::Rescue takes the number itself.
    const std::string record = QuarantinedTable("").Rescue(ZarnDatabase::EncodeId(id));
    const std::string sender = ZarnDatabase::ReadTaggedElement(record, "email_from").value_or("");
    const std::string recipients = ZarnDatabase::ReadTaggedElement(record, "email_to").value_or("");
    const std::string body = ZarnDatabase::ReadTaggedElement(record, "email_body").value_or("");
    // Set in advance as the answer for a row without a body, which includes a record that lacks
    // the element.
    SetFeedback(kFileFailed, kError);
    if (body.empty()) {
        return;
    }
    // This path bypasses MailRescue::Rescue, so the recipient check has to be made here, before
    // the body goes out.
    if (!MailRescue(MailRescue::kQuarantined, m_loginUserId, !m_isNotAdmin).MayActOn(recipients)) {
        SetFeedback(MailRescue::kNotYours, kError);
        return;
    }
    SetFeedback(MailRescue::Fill(kFileSaved, sender, ""), kSuccess);
    // Answers the request itself; MailViewPage::GetActions sees that and stops before listing.
    response.SendAttachment(body, kFileName);
}
