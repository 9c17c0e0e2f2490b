#pragma once
// Page 1 of the set-up wizard: the welcome page, leading to page 2.

#include "admin/system/SetupPage.h"

class SetupStart : public SetupPage {
public:
    SetupStart() : SetupPage("SetupStart.srv", "", 1, "SetupStartForm.tmpl") {}
    Pointer<WebServlet> Clone() override { return MakePointer<SetupStart>(); }
};
