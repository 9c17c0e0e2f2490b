#pragma once
// The page of the black-listed clients.

#include "admin/lists/IPListPage.h"

class BlackListingIP : public IPListPage {
public:
    BlackListingIP();

    Pointer<WebServlet> Clone() override;

protected:
    std::unique_ptr<IPListTable> MakeTable(const std::string& rowTemplate) override;
};
