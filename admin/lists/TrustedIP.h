#pragma once
// The page of the trusted clients: their mail passes without filtering.

#include "admin/lists/IPListPage.h"

class TrustedIP : public IPListPage {
public:
    TrustedIP();

    Pointer<WebServlet> Clone() override;

protected:
    std::unique_ptr<IPListTable> MakeTable(const std::string& rowTemplate) override;
};
