#pragma once
// Changes the user account's name and password (user_username, user_password).

#include "admin/system/PasswordChangePage.h"

class ChangeUserPassword : public PasswordChangePage {
public:
    static constexpr Account kAccount = {"ChangeUserPassword",
                                         "UserUsername",
                                         "UserPassword",
                                         &setting::kUserUsername,
                                         &setting::kUserPassword,
                                         false,
                                         false,
                                         "Settings->User password"};

    ChangeUserPassword() : PasswordChangePage("ChangeUserPassword.srv", kAccount) {}

    Pointer<WebServlet> Clone() override { return MakePointer<ChangeUserPassword>(); }
};
