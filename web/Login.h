#pragma once
// The base of every page that needs a login: the login page, the login form
// post, the JSON "login" action, the check that a request comes from a
// logged-in session that has not expired, and the authentication against
// the administrator account or the user table. A login lives in the web
// session (LoginUserid, LoginTime); the session gets a new id at every
// successful login.
//
// A clone serves one request on one connection thread. The administrator's
// name and stored password, held process-wide, have a lock of their own.

#include "web/ZarnWebServlet.h"

#include <functional>
#include <string>

class Login : public ZarnWebServlet {
public:
    static constexpr const char* kDefaultTarget = "Quarantined.srv?menu_title=Quarantine&menu_selected=Quarantined";
    static constexpr const char* kWrongLogin = "UserID Password incorrect";
    static constexpr const char* kAdministratorOnly = "This page is for the administrator only";
    static constexpr const char* kLoggedOutTime = "0.0";
    static constexpr const char* kProductPage = "https://www.brevanta.com/zarn/";

    // usersAllowed: mail users may see the page, not only the administrator.
    Login(std::string path, bool usersAllowed) : ZarnWebServlet(std::move(path)), m_usersAllowed(usersAllowed) {}

    void DoRemoteAction(WebRequest& request, WebResponse& response, const std::string& action) override;
    void DoPost(WebRequest& request, WebResponse& response) override;
    void DoGet(WebRequest& request, WebResponse& response) override;
    void DoHead(WebRequest& request, WebResponse& response) override;

    // True for a live login of the administrator, or of a user when
    // usersAllowed; renews the login's time.
    bool IsLoggedIn(bool usersAllowed);
    // The administrator account of the database, else the user table.
    bool Authenticate(const std::string& userId, const std::string& password);
    void DisplayLoginDetails(WebRequest& request, std::string& page, WebResponse& response);

    // The account held in memory until the first login reads the database's.
    static void SetAdministrator(const std::string& name, const std::string& password);
    // Where the login page reads the collected newer version (name, default
    // text); set once before the listeners run. Unset: no notice.
    using VersionLookup = std::function<std::string(const std::string&, const std::string&)>;
    static void SetVersionLookup(VersionLookup lookup);
    static std::string GetAdministratorName();

    bool IsNotAdmin() const { return m_isNotAdmin; }
    bool IsUsersAllowed() const { return m_usersAllowed; }

protected:
    // A logout, or no live login that may see this page: answers with the
    // login page and says true. The page goes on only on false.
    bool AnswerLoginInstead(WebRequest& request, WebResponse& response, bool usersAllowed);
    // The page's own document, sent whole.
    void SendDocument(WebRequest& request, WebResponse& response);
    // The notice of a newer version than this program's, when one was collected.
    void ShowNewerVersion(std::string& page, WebResponse& response);
    // The login page, with the session logged out.
    void AnswerLoginPage(WebRequest& request, WebResponse& response);
    void StartLogin();
    void EndLogin();

    bool m_isNotAdmin = false;
    std::string m_loginUserId;
    // Where the login form posts; placed into the page as it is, so a page
    // that sets it puts no raw outside text into it.
    std::string m_loginTarget = kDefaultTarget;
    bool m_usersAllowed;
};
