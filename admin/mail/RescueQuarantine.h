#pragma once
// The page that a digest mail's rescue link of a quarantined mail opens;
// it works as RescueGreyListing does, on the quarantine.
//
// A clone serves one request on one connection thread.

#include "admin/mail/RescueGreyListing.h"

class RescueQuarantine : public RescueGreyListing {
public:
    RescueQuarantine();

    Pointer<WebServlet> Clone() override;
};
