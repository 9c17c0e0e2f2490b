#pragma once
// The page of the black list of senders: their mail is judged spam.

#include "admin/lists/AddressListPage.h"

class BlackListing : public AddressListPage {
public:
    BlackListing();

    Pointer<WebServlet> Clone() override;
};
