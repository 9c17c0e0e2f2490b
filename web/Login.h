#pragma once
// The base of every page that needs a login: the login page, the login form
// post, the JSON "login" action, the check that a request comes from a
// logged-in session that has not expired, and the authentication against
// the administrator account or the user table.
//
// A login lives in the web session (LoginUserid, LoginTime, LoginAccount):
// the session records which account it logged in as, the administrator or
// a mail user, and the rights of every later request come from that record
// alone, never from the name typed. A session is made (or given a new id)
// only at a successful login. Login attempts are slowed down per client
// address and account (LoginThrottle), and only a few passwords are
// checked at once (LoginQueue); the login form carries a LoginToken,
// the pages of a session its own token, and a request that acts without
// the right one changes nothing. An action that removes stored data asks
// once more: its link shows the page with the question above it, and only
// the question's form, a post with the token, acts (ActionQuestion).
//
// A clone serves one request on one connection thread. No lock is held
// while a password is checked.

#include "web/WebRequest.h"
#include "web/ZarnWebServlet.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class Login : public ZarnWebServlet {
public:
    // A mail user's start page.
    static constexpr const char* kDefaultTarget = "Quarantined.srv?menu_title=Quarantine&menu_selected=Quarantined";
    static constexpr const char* kWrongLogin = "UserID Password incorrect";
    static constexpr const char* kSessionExpired = "Your session has expired: please log in again.";
    static constexpr const char* kSessionTakenOver =
        "Your session was ended because it was used from another address: please log in again.";
    static constexpr const char* kNotVerified = "The request could not be verified; nothing was changed.";
    static constexpr const char* kTryLater = "Too many failed logins: please try again later.";
    static constexpr const char* kBusy = "Too many logins at once: please try again in a moment.";
    static constexpr const char* kNoRoom = "Too many people are logged in right now: please try again later.";
    static constexpr const char* kLoggedOutTime = "0.0";
    static constexpr const char* kProductPage = "https://www.brevanta.com/zarn/";
    static constexpr int kLoggedOutBodyBytes = 64 * 1024;

    enum class Account { kNone, kAdministrator, kUser };

    // What an action asks before it acts.
    struct Question {
        std::string text;    // plain text
        std::string button;  // the label of the button that acts
        // Posted by its form after the action and the carried parameters.
        std::vector<std::pair<std::string, std::string>> fields{};
    };

    // usersAllowed: mail users may see the page, not only the administrator;
    // heading: the page's own (ZarnWebServlet).
    Login(std::string path, bool usersAllowed, std::string heading = {})
        : ZarnWebServlet(std::move(path), std::move(heading)), m_usersAllowed(usersAllowed)
    {
    }

    void DoRemoteAction(WebRequest& request, WebResponse& response, const std::string& action) override;
    // A login on the page's form shows the page; a mail user's login on an
    // administrator page's form takes him to his own start page
    // (kDefaultTarget) instead.
    void DoPost(WebRequest& request, WebResponse& response) override;
    void DoGet(WebRequest& request, WebResponse& response) override;
    void DoHead(WebRequest& request, WebResponse& response) override;

    // True for a live login of the administrator, or of a user when
    // usersAllowed; renews the login's time. False as well for a login that
    // has ended (expired, or its session gone), which the login page then
    // tells (kSessionExpired).
    bool IsLoggedIn(bool usersAllowed);
    // The account whose live login the session of the id holds, presented
    // from the address; neither renews nor ends it.
    [[nodiscard]] static Account LiveAccount(const std::string& sessionId, uint32_t address);
    // The most a request may send, by who sent it: before a login, what
    // the login form and the few small forms open to all need
    // (kLoggedOutBodyBytes); a mail user, webrequest_max_content_length;
    // the administrator's posts (an import, a value typed),
    // webrequest_max_upload_length, so what the program exports goes back
    // in.
    [[nodiscard]] static WebRequest::BodyBound BodyBound(const WebRequest& head);
    // The account of the name and password: the administrator of the
    // database (settings admin_username, admin_password; the name as
    // UserTable::IsAdministratorName finds it), else an active user
    // (UserTable::Authenticate). A name nobody has costs the time of a known one.
    Account Authenticate(const std::string& userId, const std::string& password);
    // One text per account, whatever the letter case of the name: the
    // administrator's, or "user:" and the user's name.
    static std::string AccountKey(Account account, const std::string& name);
    void DisplayLoginDetails(WebRequest& request, std::string& page, WebResponse& response);

    // Where the login page reads the collected newer version (name, default
    // text); set once before the listeners run. Unset: no notice.
    using VersionLookup = std::function<std::string(const std::string&, const std::string&)>;
    static void SetVersionLookup(VersionLookup lookup);

protected:
    // A verified logout, or no live login that may see this page: answers
    // with the login page and says true. The page goes on only on false.
    bool AnswerLoginInstead(WebRequest& request, WebResponse& response, bool usersAllowed);
    // The page's own document, sent whole.
    void SendDocument(WebRequest& request, WebResponse& response);
    // A post that is no login (no "userid" nor "password"): the page for a
    // live login that may see it, else the login page.
    void AnswerPostWithoutLogin(WebRequest& request, WebResponse& response);
    // The notice of a newer version than this program's, when one was collected.
    void ShowNewerVersion(std::string& page, WebResponse& response);
    // The login page; endLogin: the session is logged out as well. A login
    // found ended is told so (kSessionExpired, or kSessionTakenOver).
    void AnswerLoginPage(WebRequest& request, WebResponse& response, bool endLogin = false);
    // The login of a posted form or remote action ("userid", "password" and
    // the form's token): the account, or none with the feedback saying why.
    Account TryLogin(WebRequest& request);
    // The answer to a login that must wait, or was turned away while too
    // many were checked (429 and the text); true when TryLogin refused it so.
    bool AnswerWaiting(WebResponse& response);
    // Logs the request in as the account: the session gets a new id (or is
    // made) and records the account. False, with the feedback saying so,
    // when the session store has no room that other accounts' logins do
    // not hold.
    [[nodiscard]] bool StartLogin(Account account);
    void EndLogin();

    // The request carries its session's own token.
    bool VerifyToken(const WebRequest& request) const;
    // When the request names any of these actions but not its session's
    // token, the actions are taken out of it (the page is then only shown)
    // and the answer is true.
    bool DropUnverifiedActions(WebRequest& request, const std::vector<const char*>& actions) const;
    // The feedback of a request that was refused for its token; logged.
    void SetNotVerified();
    // A warning that names the page and the client of a refused request.
    void LogUnverified(const WebRequest& request) const;
    // Answers a remote action that lacks its session's token; true when it did.
    bool RefuseUnverifiedRemoteAction(WebRequest& request, WebResponse& response);
    // {"remoteActionResponse":"failed", "message":...} with the text escaped.
    static std::string FailedAnswer(const std::string& message);

    // True for the post of a question's form that names one of the actions:
    // the page acts on it as it once did on the action's link.
    static bool IsConfirmedPost(const WebRequest& request, const std::vector<const char*>& actions);
    // When the request names any of the actions with a question, they all
    // leave the request with the carried parameters, and the page shows the
    // first such question instead, whose form posts back its action and the
    // carried parameters; true then.
    bool AskFirst(WebRequest& request, const std::vector<const char*>& actions,
                  const std::vector<const char*>& carried = {});
    // The question of the action name=value; a page names what it removes.
    // An empty text asks nothing, and the action does not act on the value:
    // the page says why instead (AdminPage::RefuseUnasked).
    virtual Question QuestionFor(const std::string& action, const std::string& value);
    // Shows the question above the page; its form posts the fields (the
    // action first) and then the question's own.
    void Ask(const Question& question, std::vector<std::pair<std::string, std::string>> fields);

    bool m_isNotAdmin = false;
    Account m_account = Account::kNone;
    std::string m_loginUserId;
    // The last IsLoggedIn found a login that has ended, rather than none
    // begun or one logged out; and whether it ended because its session
    // was used from another address.
    bool m_loginEnded = false;
    bool m_loginTakenOver = false;
    // Where the login form posts: the page it is shown on, so a login leads
    // back there (with nothing of the request that found no login). Placed
    // into the page as it is, so a page that sets it puts no raw outside
    // text into it.
    std::string m_loginTarget = m_path;
    bool m_usersAllowed;
    // The form of the question asked (AskFirst), shown above the page.
    std::string m_question;
};
