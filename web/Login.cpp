#include "web/Login.h"

#include "database/ConfigureTable.h"
#include "database/PasswordHash.h"
#include "database/UserTable.h"
#include "framework/Config.h"
#include "framework/DateTime.h"
#include "framework/Logger.h"
#include "framework/StringUtils.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <mutex>

namespace {

Login::VersionLookup& VersionLookupSlot()
{
    static Login::VersionLookup lookup;
    return lookup;
}

// 0.000694 days stand for a minute, as the login time always counted them.
constexpr double kDaysPerMinute = 0.000694;
constexpr int kNotImplemented = 501;

struct Administrator {
    std::mutex lock;
    std::string name = "admin";
    std::string password;
};

Administrator& TheAdministrator()
{
    static Administrator administrator;
    return administrator;
}

double ToDays(const std::string& text)
{
    try {
        return std::stod(text);
    } catch (const std::exception&) {
        return 0.0;
    }
}

}  // namespace

void Login::SetAdministrator(const std::string& name, const std::string& password)
{
    Administrator& administrator = TheAdministrator();
    std::lock_guard<std::mutex> lock(administrator.lock);
    administrator.name = name;
    administrator.password = password;
}

std::string Login::GetAdministratorName()
{
    Administrator& administrator = TheAdministrator();
    std::lock_guard<std::mutex> lock(administrator.lock);
    return administrator.name;
}

bool Login::IsLoggedIn(bool usersAllowed)
{
    m_feedbackMessage.clear();
    m_feedbackMessageType.clear();
    m_loginUserId = GetSessionValue("LoginUserid", "");
    const double loginTime = ToDays(GetSessionValue("LoginTime", kLoggedOutTime));
    if (loginTime == 0.0) {
        return false;
    }
    const double now = fwk::DateTime::Now().GetValue();
    const bool expires = ConfigureTable::GetInt("use_expire_login", 1) == 1;
    if (expires && ConfigureTable::GetInt("expire_login_minutes", 10) * kDaysPerMinute < now - loginTime) {
        return false;
    }
    SetSessionValue("LoginTime", fwk::DateTime(now).ToValueString());
    SetSessionValue("LoginUserid", m_loginUserId);
    m_isNotAdmin = m_loginUserId != GetAdministratorName();
    return !m_isNotAdmin || usersAllowed;
}

bool Login::Authenticate(const std::string& userId, const std::string& password)
{
    Administrator& administrator = TheAdministrator();
    {
        std::lock_guard<std::mutex> lock(administrator.lock);
        administrator.name = ConfigureTable::Get("admin_username", "");
        administrator.password = ConfigureTable::Get("admin_password", "");
        if (!userId.empty() && userId == administrator.name) {
            const PasswordHash::Result result = PasswordHash::Check(password, administrator.password);
            if (result == PasswordHash::Result::kRightStoredInClear) {
                // An older database kept it in clear: from now on only the hash.
                ConfigureTable().Update("admin_password", PasswordHash::Hash(password));
            }
            if (result != PasswordHash::Result::kWrong) {
                return true;
            }
        }
    }
    return UserTable().Authenticate(userId, password);
}

void Login::StartLogin()
{
    // A new session id at login: an id known before it is worth nothing after.
    m_request->RenewSession();
    SetSessionId(m_request->GetSessionId());
    SetSessionValue("LoginTime", fwk::DateTime::Now().ToValueString());
    SetSessionValue("LoginUserid", m_loginUserId);
}

void Login::EndLogin()
{
    SetSessionValue("LoginTime", kLoggedOutTime);
    SetSessionValue("LoginUserid", "");
}

void Login::SetVersionLookup(VersionLookup lookup)
{
    VersionLookupSlot() = std::move(lookup);
}

void Login::ShowNewerVersion(std::string& page, WebResponse& response)
{
    const VersionLookup& lookup = VersionLookupSlot();
    if (!lookup) {
        return;
    }
    const std::string own = Config::GetVersionText();
    const std::string collected = lookup("VersionNumber", own);
    fwk::Logger::Log(fwk::kLogDebug, "Login::DisplayLoginDetails - collected VersionNumber(%s)..", collected.c_str());
    const int collectedNumber = StringToInt(collected, true);
    const int ownNumber = StringToInt(own, true);
    fwk::Logger::Log(fwk::kLogDebug, "Login::DisplayLoginDetails - versionNumber(%d) PRODUCT_VERSION(%d)",
                     collectedNumber, ownNumber);
    if (ownNumber >= collectedNumber) {
        return;
    }
    LoadInto(page, response, "VersionStatus.tmpl", "VersionStatus");
    // Both values are the update server's raw text.
    page = SetTag(page, "VersionNumber", WebResponse::EscapeHtml(collected));
    std::string address = lookup("VersionURL", kProductPage);
    // A link the browser would run instead of open is not followed.
    if (address.rfind("https://", 0) != 0 && address.rfind("http://", 0) != 0) {
        address = kProductPage;
    }
    page = SetTag(page, "VersionURL", WebResponse::EscapeHtml(address));
}

void Login::DisplayLoginDetails(WebRequest& request, std::string& page, WebResponse& response)
{
    page.clear();
    response.LoadTemplate("MainLayout.tmpl", page);
    LoadInto(page, response, "NoMenu.tmpl", "MainMenu");
    LoadInto(page, response, "LoginForm.tmpl", "MainForm");
    ShowNewerVersion(page, response);
    page = SetTag(page, "Version", Config::GetVersionText());
    BuildLayout(page, request, response, "Login");
    page = SetTag(page, "LogoutOption", "");
    page = SetTag(page, "MainArrowLocation", "Hidden");
    page = SetTag(page, "SubArrowLocation", "Hidden");
    page = SetTag(page, "SubMenu", "");
    page = SetTag(page, "Messageclass", "LoginLabel");
    page = SetTag(page, "FeedbackMessage", WebResponse::EscapeHtml(m_feedbackMessage));
    page = SetTag(page, "FeedbackMessageType", m_feedbackMessageType);
    page = SetTag(page, "Servlet", m_loginTarget);
}

void Login::AnswerLoginPage(WebRequest& request, WebResponse& response)
{
    std::string page;
    DisplayLoginDetails(request, page, response);
    page = SetTag(page, "MessageType", "Success");
    EndLogin();
    response.Send(page, true);
}

void Login::DoGet(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    AnswerLoginPage(request, response);
}

bool Login::AnswerLoginInstead(WebRequest& request, WebResponse& response, bool usersAllowed)
{
    if (request.GetParameter("Logout", "no") != "yes" && IsLoggedIn(usersAllowed)) {
        return false;
    }
    Login::DoGet(request, response);
    return true;
}

void Login::SendDocument(WebRequest& request, WebResponse& response)
{
    std::string page;
    DoDocument(page, request, response);
    response.Send(page, true);
}

void Login::DoPost(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    m_loginUserId = request.GetParameter("userid", "");
    if (!Authenticate(m_loginUserId, request.GetParameter("password", ""))) {
        m_feedbackMessageType = "Error";
        m_feedbackMessage = kWrongLogin;
        AnswerLoginPage(request, response);
        return;
    }
    m_isNotAdmin = m_loginUserId != GetAdministratorName();
    if (m_isNotAdmin && !m_usersAllowed) {
        // A mail user never sees an administrator page, not even once.
        m_feedbackMessageType = "Error";
        m_feedbackMessage = kAdministratorOnly;
        AnswerLoginPage(request, response);
        return;
    }
    std::string page;
    DoDocument(page, request, response);
    StartLogin();
    response.Send(page, true);
}

void Login::DoRemoteAction(WebRequest& request, WebResponse& response, const std::string& action)
{
    Bind(request, response);
    std::string answer = std::string("{\"remoteActionResponse\":\"failed\", \"message\":\"") + kWrongLogin + "\"}";
    m_loginUserId = request.GetParameter("userid", "");
    if (action == "login") {
        if (Authenticate(m_loginUserId, request.GetParameter("password", ""))) {
            StartLogin();
            m_isNotAdmin = m_loginUserId != GetAdministratorName();
            answer = "{\"remoteActionResponse\":\"success\"}";
        } else {
            EndLogin();
        }
    }
    response.Send(answer, true);
}

void Login::DoHead(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    response.SendError(kNotImplemented, "This method (DoHead) is not yet implemented.");
}
