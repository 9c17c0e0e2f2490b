#include "admin/mail/GrayListing.h"

#include "admin/mail/MailRescue.h"
#include "database/GrayListingTable.h"
#include "web/WebResponse.h"

namespace {

constexpr int kNotImplemented = 501;

}  // namespace

GrayListing::GrayListing()
    : MailViewPage("GrayListing.srv", "GrayListing", "email-to-view3", "Quarantine->Grey listing")
{
}

Pointer<WebServlet> GrayListing::Clone()
{
    return MakePointer<GrayListing>();
}

void GrayListing::DoHead(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    response.SendError(kNotImplemented, "This method (GreyListing::DoHead) is not yet implemented.");
}

std::string GrayListing::CurrentRows(const std::string& rowTemplate)
{
    return GrayListingTable(rowTemplate).Current(m_date, m_lines);
}

std::string GrayListing::SearchRows(const std::string& rowTemplate, const std::string& to)
{
    return GrayListingTable(rowTemplate).Search(m_emailFrom, to, m_emailSubject, m_date, m_lines, m_offset);
}

void GrayListing::RescueRow(int id, const std::string& again, WebResponse& /*response*/)
{
    DoRescue(id, again);
}

void GrayListing::DoRescue(int id, const std::string& again)
{
    ShowOutcome(MailRescue(MailRescue::kGrayListing, m_loginUserId, !m_isNotAdmin, GetSessionId()).Rescue(id, again), id);
}

const MailRescue::Variant& GrayListing::RescueVariant() const
{
    return MailRescue::kGrayListing;
}
