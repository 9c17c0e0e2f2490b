#include "admin/mail/RescueQuarantine.h"

RescueQuarantine::RescueQuarantine()
    : RescueGreyListing("RescueQuarantine.srv", "RescueQuarantine", MailRescue::kRescueQuarantine)
{
}

Pointer<WebServlet> RescueQuarantine::Clone()
{
    return MakePointer<RescueQuarantine>();
}
