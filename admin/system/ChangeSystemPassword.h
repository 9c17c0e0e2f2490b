#pragma once
// Changes the admin account's name and password (admin_username, admin_password);
// a mail user's name is refused.

#include "admin/system/PasswordChangePage.h"

class ChangeSystemPassword : public PasswordChangePage {
public:
    static constexpr Account kAccount = {"ChangeSystemPassword",
                                         "AdminUsername",
                                         "AdminPassword",
                                         &setting::kAdminUsername,
                                         &setting::kAdminPassword,
                                         true,
                                         true,
                                         "Settings->Password"};

    ChangeSystemPassword() : PasswordChangePage("ChangeSystemPassword.srv", kAccount) {}

    Pointer<WebServlet> Clone() override { return MakePointer<ChangeSystemPassword>(); }
};
