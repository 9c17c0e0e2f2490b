#include "engine/VerdictRecorder.h"

#include "database/BayesianTable.h"
#include "database/DeliveredTable.h"
#include "database/QuarantinedTable.h"
#include "database/TrackTable.h"
#include "framework/Logger.h"

void VerdictRecorder::Keep(Verdict& verdict, const Pointer<Email>& mail)
{
    if (!mail) {
        return;
    }
    const int id = mail->GetEmailId();
    if (verdict.learnAs && !BayesianTable::IsFull()) {
        verdict.bayesianId = BayesianTable().Add(mail, *verdict.learnAs);
        // A row that could not be stored is none: the link says so.
        if (verdict.bayesianId.empty()) {
            verdict.bayesianId = Verdict::kNoId;
        }
        if (*verdict.learnAs == BayesianTable::kGood) {
            fwk::Logger::Log(fwk::kLogDebug, "Email ID(%d) (added to Bayesian corpus)...", id);
        }
    }
    if (verdict.result == MilterResult::kDiscard && verdict.quarantine) {
        fwk::Logger::Log(fwk::kLogDebug, "Start QuarantinedTable.add Email ID(%d)", id);
        mail->SetQuarantinedBy(verdict.quarantinedBy);
        verdict.quarantineFailed = !QuarantinedTable("").Add(mail);
        fwk::Logger::Log(fwk::kLogDebug, "End QuarantinedTable.add Email ID(%d)", id);
    }
    if (verdict.keepDelivered) {
        // The copy names its corpus row: its report link may change no other.
        verdict.deliveredId = DeliveredTable().Add(mail, verdict.bayesianId);
    }
}

void VerdictRecorder::Track(const Verdict& verdict, const Pointer<Email>& mail, const std::string& reply, int status)
{
    if (!mail) {
        return;
    }
    // The table writes the row from the mail's own fields.
    mail->SetReason(verdict.description + ": " + reply);
    mail->SetStatus(status);
    TrackTable("").Add(mail);
}
