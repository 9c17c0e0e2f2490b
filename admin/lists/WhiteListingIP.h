#pragma once
// The page of the white-listed clients.

#include "admin/lists/IPListPage.h"

class WhiteListingIP : public IPListPage {
public:
    WhiteListingIP();

    Pointer<WebServlet> Clone() override;

protected:
    std::unique_ptr<IPListTable> MakeTable(const std::string& rowTemplate) override;
};
