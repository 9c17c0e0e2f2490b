#pragma once
// The page of the white list of senders: their mail passes.

#include "admin/lists/AddressListPage.h"

class WhiteListing : public AddressListPage {
public:
    WhiteListing();

    Pointer<WebServlet> Clone() override;
};
