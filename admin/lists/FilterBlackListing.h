#pragma once
// The page of the custom black filters: a mail one matches is judged spam.

#include "admin/lists/FilterListPage.h"

class FilterBlackListing : public FilterListPage {
public:
    FilterBlackListing();

    Pointer<WebServlet> Clone() override;
};
