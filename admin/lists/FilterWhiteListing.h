#pragma once
// The page of the custom white filters: a mail one matches is let through.

#include "admin/lists/FilterListPage.h"

class FilterWhiteListing : public FilterListPage {
public:
    FilterWhiteListing();

    Pointer<WebServlet> Clone() override;
};
