#include "web/Login.h"

#include "database/AccountName.h"
#include "database/ConfigureTable.h"
#include "database/PasswordHash.h"
#include "database/UserTable.h"
#include "framework/Config.h"
#include "framework/DateTime.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StringUtils.h"
#include "web/ActionQuestion.h"
#include "web/LoginQueue.h"
#include "web/LoginThrottle.h"
#include "web/LoginToken.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"
#include "web/WebSessionManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

namespace {

Login::VersionLookup& VersionLookupSlot()
{
    static Login::VersionLookup lookup;
    return lookup;
}

constexpr int kNotImplemented = 501;
constexpr int kTooManyRequests = 429;
constexpr const char* kTokenParameter = "token";
// The session value that records the account a session logged in as.
constexpr const char* kAccountValue = "LoginAccount";
constexpr const char* kAdministratorAccount = "administrator";
constexpr const char* kUserAccount = "user";

double ToDays(const std::string& text)
{
    try {
        return std::stod(text);
    } catch (const std::exception&) {
        return 0.0;
    }
}

Login::Account AccountOf(const std::string& recorded)
{
    if (recorded == kAdministratorAccount) {
        return Login::Account::kAdministrator;
    }
    return recorded == kUserAccount ? Login::Account::kUser : Login::Account::kNone;
}

const char* RecordOf(Login::Account account)
{
    switch (account) {
        case Login::Account::kAdministrator:
            return kAdministratorAccount;
        case Login::Account::kUser:
            return kUserAccount;
        case Login::Account::kNone:
            break;
    }
    return "";
}

// The account a login name belongs to, as Authenticate would find it, and
// its name as its page stored it; none for a name of nobody.
std::optional<std::pair<Login::Account, std::string>> AccountNamed(const std::string& name)
{
    if (UserTable::IsAdministratorName(name)) {
        return std::pair(Login::Account::kAdministrator,
                         AccountName::Trimmed(ConfigureTable::Text(setting::kAdminUsername)));
    }
    const Pointer<UserItem> user = UserTable().FindByLogin(name);
    if (user) {
        return std::pair(Login::Account::kUser, user->GetName());
    }
    return std::nullopt;
}

std::optional<std::string> AccountKeyOf(const std::string& name)
{
    const auto account = AccountNamed(name);
    return account ? std::optional(Login::AccountKey(account->first, account->second)) : std::nullopt;
}

// Known addresses as stored: dotted quads as written (the addresses are
// kept in network order), the latest first, one blank apart.
std::string AddressesText(const std::vector<uint32_t>& addresses)
{
    std::string text;
    for (const uint32_t address : addresses) {
        in_addr raw{};
        raw.s_addr = address;
        std::array<char, INET_ADDRSTRLEN> written{};
        if (inet_ntop(AF_INET, &raw, written.data(), written.size()) == nullptr) {
            continue;
        }
        text += text.empty() ? "" : " ";
        text += written.data();
    }
    return text;
}

std::vector<uint32_t> AddressesOf(const std::string& text)
{
    std::vector<uint32_t> addresses;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        in_addr parsed{};
        if (inet_pton(AF_INET, word.c_str(), &parsed) == 1) {
            addresses.push_back(parsed.s_addr);
        }
    }
    return addresses;
}

constexpr const char* kUserKeyPrefix = "user:";

// The known addresses of an account key, kept with the account.
LoginThrottle::KnownStore KnownAddressStore()
{
    LoginThrottle::KnownStore store;
    store.load = [](const std::string& key) {
        if (key == kAdministratorAccount) {
            return AddressesOf(ConfigureTable::Text(setting::kAdminKnownAddresses));
        }
        const Pointer<UserItem> user = UserTable().FindByKey(key.substr(std::string_view(kUserKeyPrefix).size()));
        return user ? AddressesOf(user->GetKnownAddresses()) : std::vector<uint32_t>{};
    };
    store.save = [](const std::string& key, const std::vector<uint32_t>& addresses) {
        if (key == kAdministratorAccount) {
            ConfigureTable().Update(setting::kAdminKnownAddresses, AddressesText(addresses));
            return;
        }
        const Pointer<UserItem> user = UserTable().FindByKey(key.substr(std::string_view(kUserKeyPrefix).size()));
        if (user) {
            UserTable().SetKnownAddresses(user->GetUserId(), AddressesText(addresses));
        }
    };
    return store;
}

LoginThrottle& Throttle()
{
    return LoginThrottle::Instance(KnownAddressStore());
}

LoginQueue::Line LineOf(const LoginThrottle::Ticket& ticket)
{
    if (!ticket.Account()) {
        return LoginQueue::Line::kNobody;
    }
    return ticket.FromKnownAddress() ? LoginQueue::Line::kKnown : LoginQueue::Line::kAccount;
}

bool SameSecret(const std::string& given, const std::string& expected)
{
    return !expected.empty() && given.size() == expected.size() &&
           CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace

bool Login::IsLoggedIn(bool usersAllowed)
{
    m_feedbackMessage.clear();
    m_feedbackMessageType.clear();
    m_loginEnded = false;
    m_loginTakenOver = false;
    m_loginUserId = GetSessionValue("LoginUserid", "");
    m_account = AccountOf(GetSessionValue(kAccountValue, ""));
    const double loginTime = ToDays(GetSessionValue("LoginTime", kLoggedOutTime));
    if (loginTime == 0.0 || m_account == Account::kNone) {
        // The session the cookie named is gone: ended to make room, or the
        // program started again. (A logged-out session is still there.)
        m_loginEnded = m_request != nullptr && !m_request->GetCookieSessionId().empty() && GetSessionId().empty();
        m_loginTakenOver = m_loginEnded && WebSessionManager::EndedFromAnotherAddress(
                                               m_request->GetCookieSessionId(), m_request->GetPeerAddress());
        return false;
    }
    const double now = fwk::DateTime::Now().GetValue();
    const std::optional<double> lifetime = WebSessionManager::LoginLifetime();
    if (lifetime && *lifetime < now - loginTime) {
        m_loginEnded = true;
        return false;
    }
    SetSessionValue("LoginTime", fwk::DateTime(now).ToValueString());
    m_isNotAdmin = m_account != Account::kAdministrator;
    return !m_isNotAdmin || usersAllowed;
}

Login::Account Login::LiveAccount(const std::string& sessionId, uint32_t address)
{
    const Pointer<WebSession> session = sessionId.empty() ? Pointer<WebSession>() : WebSessionManager::GetSession(sessionId);
    if (session.IsNull() || !session->SameIP(address)) {
        return Account::kNone;
    }
    const double loginTime = ToDays(session->GetValue("LoginTime", kLoggedOutTime));
    const std::optional<double> lifetime = WebSessionManager::LoginLifetime();
    if (loginTime == 0.0 || (lifetime && *lifetime < fwk::DateTime::Now().GetValue() - loginTime)) {
        return Account::kNone;
    }
    return AccountOf(session->GetValue(kAccountValue, ""));
}

WebRequest::BodyBound Login::BodyBound(const WebRequest& head)
{
    const WebRequest::BodyBound plain = WebRequest::SettingBound(setting::kWebrequestMaxContentLength);
    switch (LiveAccount(head.GetCookieSessionId(), head.GetPeerAddress())) {
        case Account::kAdministrator: {
            const WebRequest::BodyBound upload = WebRequest::SettingBound(setting::kWebrequestMaxUploadLength);
            return head.GetMethod() == "POST" && upload.bytes > plain.bytes ? upload : plain;
        }
        case Account::kUser:
            return plain;
        case Account::kNone:
            break;
    }
    if (plain.bytes <= kLoggedOutBodyBytes) {
        return plain;
    }
    return {kLoggedOutBodyBytes, "a client may send before it logs in: log in, then send it again"};
}

std::string Login::AccountKey(Account account, const std::string& name)
{
    // The administrator's key outlives a change of his name.
    return account == Account::kAdministrator ? kAdministratorAccount : kUserKeyPrefix + ToLower(name);
}

Login::Account Login::Authenticate(const std::string& userId, const std::string& password)
{
    if (userId.empty() || password.empty()) {
        return Account::kNone;
    }
    UserTable users;
    if (!UserTable::IsAdministratorName(userId)) {
        return users.Authenticate(userId, password) ? Account::kUser : Account::kNone;
    }
    // A refusal costs the same for every name (UserTable::FailedLoginCost).
    const int failureCost = users.FailedLoginCost();
    const std::string stored = ConfigureTable::Text(setting::kAdminPassword);
    if (PasswordHash::Check(password, stored) == PasswordHash::Result::kWrong) {
        PasswordHash::Spend(failureCost - PasswordHash::CostOf(stored));
        return Account::kNone;
    }
    if (PasswordHash::NeedsRehash(stored)) {
        // Kept in clear by an older database, or hashed at another count:
        // from now on the hash at the current count.
        ConfigureTable().Update(setting::kAdminPassword, PasswordHash::Hash(password));
    }
    return Account::kAdministrator;
}

Login::Account Login::TryLogin(WebRequest& request)
{
    m_loginUserId = request.GetParameter("userid", "");
    const std::string password = request.GetParameter("password", "");
    const std::string token = request.GetParameter(kTokenParameter, "");
    m_feedbackMessageType = "Error";
    if (!LoginToken::Check(token, request.GetPeerAddress()) && !VerifyToken(request)) {
        LogUnverified(request);
        m_feedbackMessage = kNotVerified;
        return Account::kNone;
    }
    m_feedbackMessage = kWrongLogin;
    if (m_loginUserId.empty() || password.empty()) {
        return Account::kNone;
    }
    LoginThrottle::Ticket ticket =
        Throttle().Admit(request.GetPeerAddress(), AccountKeyOf(m_loginUserId));
    if (!ticket) {
        fwk::Logger::Log(fwk::kLogWarning, "Login::TryLogin - too many failed logins from %s",
                         request.GetPeerText().c_str());
        m_feedbackMessage = kTryLater;
        return Account::kNone;
    }
    const LoginQueue::Place place = LoginQueue::Instance().Enter(LineOf(ticket), ticket.Account().value_or(""));
    if (!place) {
        // Turned away unchecked: the try counts as neither outcome.
        fwk::Logger::Log(fwk::kLogWarning, "Login::TryLogin - too many logins at once, %s turned away",
                         request.GetPeerText().c_str());
        m_feedbackMessage = kBusy;
        return Account::kNone;
    }
    const Account account = Authenticate(m_loginUserId, password);
    if (account == Account::kNone) {
        ticket.Failed();
        return Account::kNone;
    }
    // The session names the account as stored, whatever case was typed.
    const auto stored = AccountNamed(m_loginUserId);
    if (stored) {
        m_loginUserId = stored->second;
    }
    ticket.Succeeded();
    m_feedbackMessage.clear();
    m_feedbackMessageType.clear();
    return account;
}

bool Login::StartLogin(Account account)
{
    // A new session id at login: an id known before it is worth nothing after.
    // The administrator can always log in, however many users are.
    const WebSessionManager::Room room =
        account == Account::kAdministrator ? WebSessionManager::Room::kAlways : WebSessionManager::Room::kOwnOnly;
    if (!m_request->StartLoginSession(AccountKey(account, m_loginUserId), room)) {
        fwk::Logger::Log(fwk::kLogWarning, "Login::StartLogin - no room for another login from %s",
                         m_request->GetPeerText().c_str());
        m_feedbackMessageType = "Error";
        m_feedbackMessage = kNoRoom;
        return false;
    }
    SetSessionId(m_request->GetSessionId());
    SetSessionValue("LoginTime", fwk::DateTime::Now().ToValueString());
    SetSessionValue("LoginUserid", m_loginUserId);
    SetSessionValue(kAccountValue, RecordOf(account));
    m_account = account;
    m_isNotAdmin = account != Account::kAdministrator;
    return true;
}

void Login::EndLogin()
{
    if (GetSessionId().empty()) {
        return;
    }
    SetSessionValue("LoginTime", kLoggedOutTime);
    SetSessionValue("LoginUserid", "");
    SetSessionValue(kAccountValue, "");
    WebSessionManager::EndLogin(GetSessionId());
}

bool Login::VerifyToken(const WebRequest& request) const
{
    return SameSecret(request.GetParameter(kTokenParameter, ""), WebSessionManager::GetToken(GetSessionId()));
}

bool Login::DropUnverifiedActions(WebRequest& request, const std::vector<const char*>& actions) const
{
    bool named = false;
    for (const char* action : actions) {
        named = named || !request.GetParameter(action, "").empty();
    }
    if (!named || VerifyToken(request)) {
        return false;
    }
    for (const char* action : actions) {
        request.RemoveParameter(action);
    }
    return true;
}

void Login::SetNotVerified()
{
    if (m_request != nullptr) {
        LogUnverified(*m_request);
    }
    m_feedbackMessage = kNotVerified;
    m_feedbackMessageType = "Error";
}

std::string Login::FailedAnswer(const std::string& message)
{
    return "{\"remoteActionResponse\":\"failed\", \"message\":\"" + WebResponse::EscapeJson(message) + "\"}";
}

void Login::LogUnverified(const WebRequest& request) const
{
    fwk::Logger::Log(fwk::kLogWarning, "%s - a request without its token from %s changed nothing", m_path.c_str(),
                     request.GetPeerText().c_str());
}

bool Login::RefuseUnverifiedRemoteAction(WebRequest& request, WebResponse& response)
{
    if (VerifyToken(request)) {
        return false;
    }
    LogUnverified(request);
    response.SendJson(FailedAnswer(kNotVerified));
    return true;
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
    // A visitor may have no session yet: the form carries a login token.
    page = SetAllTags(page, "Token", LoginToken::Issue(request.GetPeerAddress()));
}

void Login::AnswerLoginPage(WebRequest& request, WebResponse& response, bool endLogin)
{
    if (m_loginEnded && m_feedbackMessage.empty()) {
        m_feedbackMessage = m_loginTakenOver ? kSessionTakenOver : kSessionExpired;
        m_feedbackMessageType = "Error";
    }
    std::string page;
    DisplayLoginDetails(request, page, response);
    page = SetTag(page, "MessageType", "Success");
    if (endLogin) {
        EndLogin();
    }
    response.Send(page, true);
}

void Login::DoGet(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    AnswerLoginPage(request, response);
}

bool Login::AnswerLoginInstead(WebRequest& request, WebResponse& response, bool usersAllowed)
{
    const bool logout = request.GetParameter("Logout", "no") == "yes";
    if (logout && VerifyToken(request)) {
        AnswerLoginPage(request, response, true);
        return true;
    }
    if (!IsLoggedIn(usersAllowed)) {
        AnswerLoginPage(request, response);
        return true;
    }
    if (logout) {
        // A link from elsewhere cannot log anyone out.
        SetNotVerified();
    }
    return false;
}

void Login::SendDocument(WebRequest& request, WebResponse& response)
{
    std::string page;
    DoDocument(page, request, response);
    page = SetTag(page, "Confirmation", m_question);
    response.Send(page, true);
}

bool Login::IsConfirmedPost(const WebRequest& request, const std::vector<const char*>& actions)
{
    if (request.GetMethod() != "POST" ||
        request.GetParameter(ActionQuestion::kConfirmed, "") != ActionQuestion::kYes) {
        return false;
    }
    return std::any_of(actions.begin(), actions.end(),
                       [&request](const char* action) { return !request.GetParameter(action, "").empty(); });
}

bool Login::AskFirst(WebRequest& request, const std::vector<const char*>& actions,
                     const std::vector<const char*>& carried)
{
    const char* asked = nullptr;
    Question question;
    for (const char* action : actions) {
        const std::string value = request.GetParameter(action, "");
        if (!value.empty()) {
            question = QuestionFor(action, value);
        }
        if (!question.text.empty()) {
            asked = action;
            break;
        }
    }
    if (asked == nullptr) {
        return false;
    }
    ActionQuestion::Fields fields = {{asked, request.GetParameter(asked, "")}};
    for (const char* name : carried) {
        const std::string kept = request.GetParameter(name, "");
        if (!kept.empty() && std::string_view(name) != asked) {
            fields.emplace_back(name, kept);
        }
    }
    Ask(question, std::move(fields));
    for (const std::vector<const char*>* names : {&actions, &carried}) {
        for (const char* name : *names) {
            request.RemoveParameter(name);
        }
    }
    return true;
}

void Login::Ask(const Question& question, std::vector<std::pair<std::string, std::string>> fields)
{
    fields.insert(fields.end(), question.fields.begin(), question.fields.end());
    std::string form;
    m_response->LoadTemplate(ActionQuestion::kTemplate, form);
    m_question = ActionQuestion::Form(form, m_path, question.text, question.button, fields);
}

Login::Question Login::QuestionFor(const std::string& action, const std::string& /*value*/)
{
    if (action == "Delete") {
        return {"Delete this entry?", "Delete"};
    }
    return {"Are you sure?", action};
}

bool Login::AnswerWaiting(WebResponse& response)
{
    if (m_feedbackMessage != kTryLater && m_feedbackMessage != kBusy) {
        return false;
    }
    // A short answer of its own, and the connection closed: an attack's
    // refused tries cost next to nothing and cannot stream in on one
    // connection.
    response.EndConnection();
    response.SendError(kTooManyRequests, m_feedbackMessage);
    return true;
}

void Login::DoPost(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    if (!request.HasParameter("userid") && !request.HasParameter("password")) {
        // A page's own form, not the login form: nothing of it is applied.
        AnswerPostWithoutLogin(request, response);
        return;
    }
    const Account account = TryLogin(request);
    if (AnswerWaiting(response)) {
        return;
    }
    if (account == Account::kNone) {
        // Only a refusal of this program's own form logs the session out.
        AnswerLoginPage(request, response, m_feedbackMessage == kWrongLogin && !m_loginUserId.empty());
        return;
    }
    if (!StartLogin(account)) {
        AnswerLoginPage(request, response);
        return;
    }
    if (m_isNotAdmin && !m_usersAllowed) {
        // A mail user never sees an administrator page, not even once: a
        // login on its form takes him to his own start page.
        response.SendRedirect(std::string("/") + kDefaultTarget);
        return;
    }
    std::string page;
    DoDocument(page, request, response);
    response.Send(page, true);
}

void Login::AnswerPostWithoutLogin(WebRequest& request, WebResponse& response)
{
    if (IsLoggedIn(m_usersAllowed)) {
        SendDocument(request, response);
        return;
    }
    AnswerLoginPage(request, response);
}

void Login::DoRemoteAction(WebRequest& request, WebResponse& response, const std::string& action)
{
    Bind(request, response);
    if (action != "login") {
        response.SendJson(FailedAnswer(kWrongLogin));
        return;
    }
    const Account account = TryLogin(request);
    if (account == Account::kNone) {
        if (m_feedbackMessage == kWrongLogin) {
            EndLogin();
        }
        response.SendJson(FailedAnswer(m_feedbackMessage));
        return;
    }
    if (!StartLogin(account)) {
        response.SendJson(FailedAnswer(m_feedbackMessage));
        return;
    }
    response.SendJson("{\"remoteActionResponse\":\"success\"}");
}

void Login::DoHead(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    response.SendError(kNotImplemented, "This method (DoHead) is not yet implemented.");
}
