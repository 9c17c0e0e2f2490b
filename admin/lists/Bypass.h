#pragma once
// The page of the bypass list of recipients: mail to them is not filtered.

#include "admin/lists/AddressListPage.h"

class Bypass : public AddressListPage {
public:
    Bypass();

    Pointer<WebServlet> Clone() override;
};
