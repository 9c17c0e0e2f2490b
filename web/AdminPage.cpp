/*
 * Takes a request through access, token and confirmation checks before the page's own action hooks
 * see it. Each handler starts with Bind, since the checks after it work on the bound request and
 * session. A refused action usually still ends in the page being shown, with the reason kept in
 * the feedback members until DoDocument writes them into the markup. A hook that sends its own
 * answer ends the request there.
 */
#include "web/AdminPage.h"

#include "framework/Base64.h"
#include "framework/Clock.h"
#include "framework/Logger.h"
#include "framework/StringUtils.h"
#include "framework/WholeNumber.h"
#include "web/LoginToken.h"
#include "web/SetupCode.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <chrono>
#include <optional>

namespace {

constexpr int kNotImplemented = 501;
constexpr const char* kTokenParameter = "token";
// The session value of a browser that has shown the set-up code, and the
// account its session is kept for.
constexpr const char* kSetupCodeValue = "SetupCodeShown";
constexpr const char* kSetupAccount = "setup";
constexpr const char* kBlanks = " \t\r\n";

std::string Stripped(const std::string& text)
{
    const size_t start = text.find_first_not_of(kBlanks);
    // Empty or all-blank text ends here, so the search for the last non-blank below always finds
    // one. For " ab\n" the start is 1 and the last is 2, which gives a length of 2.
    if (start == std::string::npos) {
        return {};
    }
    return text.substr(start, text.find_last_not_of(kBlanks) - start + 1);
}

// Takes the actions out of the request; true when it named any.
bool RemoveActions(WebRequest& request, const std::vector<const char*>& actions)
{
    bool named = false;
    for (const char* action : actions) {
        // An action with an empty value does not count as named, yet it is removed like the
        // others. The loop goes on after the first hit so that none stays behind.
        named = named || !request.GetParameter(action, "").empty();
        request.RemoveParameter(action);
    }
    return named;
}

// Writes value only on success, so ReadNumber can try a second reading into the same variable.
bool ReadDecimal(std::string_view text, int& value)
{
    const std::optional<int> number = WholeNumber::ReadCount(text);
    if (!number) {
        return false;
    }
    value = *number;
    return true;
}

}  // namespace

// The settings are copied but the text behind their pointers is not, so className and styleTag
// must outlive the page.
AdminPage::AdminPage(std::string path, const Settings& settings)
    : Login(std::move(path), settings.usersAllowedGet, settings.heading), m_settings(settings)
{
}

void AdminPage::DoGet(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    if (m_settings.usersAllowedGet) {
        response.SetCaching(false);
    }
    if (AnswerAccessInstead(request, response)) {
        return;
    }
    const bool dropped = DropUnverifiedActions(request, GetActionNames());
    // Noted before GetActions, which may set feedback of its own; the refusal is put back after
    // it.
    const bool logoutRefused = m_feedbackMessage == kNotVerified;
    if (!dropped) {
        // The question carries the request's other actions too, so that its
        // answer does all that the link asked for, and the link alone nothing.
        std::vector<const char*> carried = GetActionNames();
        const std::vector<const char*> named = GetCarriedNames();
        carried.insert(carried.end(), named.begin(), named.end());
        // When no question is asked, a confirmed action still in the request is refused, so a
        // plain link cannot reach GetActions with it.
        if (!AskFirst(request, GetConfirmedActionNames(), carried)) {
            DropUnasked(request);
        }
    }
    // Also reached by a GET that names no action, so a page's hook has to test for its parameters
    // itself.
    GetActions(request, response);
    if (response.IsSent()) {
        return;  // the actions answered with a file
    }
    if (dropped || logoutRefused) {
        SetNotVerified();
    }
    SendDocument(request, response);
}

void AdminPage::DropUnasked(WebRequest& request)
{
    for (const char* action : GetConfirmedActionNames()) {
        // Read before the removal because RefuseUnasked is given the value. If several actions are
        // refused, the default leaves the same single message.
        const std::string value = request.GetParameter(action, "");
        if (!value.empty()) {
            request.RemoveParameter(action);
            RefuseUnasked(action, value);
        }
    }
}

void AdminPage::RefuseUnasked(const std::string& /*action*/, const std::string& /*value*/)
{
    SetFeedback(kInvalidKey, kError);
}

void AdminPage::DoPost(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    // An answered question acts as its link would, for whoever may use it.
    const bool confirmed = IsConfirmedPost(request, GetConfirmedActionNames());
    if (GetAccess() == Access::kSetupCode) {
        if (AnswerSetupCodeInstead(request, response)) {
            // Otherwise the browser has shown the code, but its post must still pass the token
            // check below.
            return;
        }
    } else if (!IsLoggedIn(confirmed ? m_settings.usersAllowedGet : m_settings.usersAllowedPost)) {
        Login::DoPost(request, response);
        return;
    }
    if (!VerifyToken(request)) {
        SetNotVerified();
    } else if (confirmed) {
        // The question posts the link's parameters back under their own names, so the hook for GET
        // handles them unchanged.
        GetActions(request, response);
    } else {
        PostActions(request, response);
    }
    if (response.IsSent()) {
        return;
    }
    SendDocument(request, response);
}

void AdminPage::DoRemoteAction(WebRequest& request, WebResponse& response, const std::string& action)
{
    Bind(request, response);
    // A page that keeps the default HasRemoteActions always ends here, so overriding RemoteActions
    // alone has no effect.
    if (!HasRemoteActions() || !IsLoggedIn(m_settings.usersAllowedPost)) {
        Login::DoRemoteAction(request, response, action);
        return;
    }
    if (RefuseUnverifiedRemoteAction(request, response)) {
        return;
    }
    RemoteActions(request, response, action);
}

bool AdminPage::AnswerAccessInstead(WebRequest& request, WebResponse& response)
{
    if (GetAccess() == Access::kLogin) {
        return Login::AnswerLoginInstead(request, response, m_settings.usersAllowedGet);
    }
    // The order matters: RemoveActions changes the request, so it may run only for a browser that
    // has not shown the code. The result is false either way, and DoGet goes on to show the page.
    if (!HasShownSetupCode() && RemoveActions(request, GetActionNames())) {
        RefuseWithoutSetupCode(request);
    }
    return false;
}

void AdminPage::RefuseWithoutSetupCode(const WebRequest& request)
{
    LogSetupCodeRefusal(request, "a request without the set-up code", " changed nothing");
    SetFeedback(kSetupCodeNeeded, kError);
}

bool AdminPage::AnswerSetupCodeInstead(WebRequest& request, WebResponse& response)
{
    // Tested first, so a browser that has already shown the code and posts the field again is
    // checked anew.
    if (request.HasParameter(kSetupCodeField)) {
        TakeSetupCode(request);
    } else if (!HasShownSetupCode()) {
        RefuseWithoutSetupCode(request);
    } else {
        return false;
    }
    SendDocument(request, response);
    return true;
}

void AdminPage::TakeSetupCode(WebRequest& request)
{
    // The form of a browser without a session carries a login token.
    if (!LoginToken::Check(request.GetParameter(kTokenParameter, ""), request.GetPeerAddress()) &&
        !VerifyToken(request)) {
        LogSetupCodeRefusal(request, "a set-up code without its form's token", " changed nothing");
        SetFeedback(kNotVerified, kError);
        return;
    }
    // Comes after the token check, so a post without a valid token learns nothing about its code.
    // Blanks and case are evened out first: " AB1 " is checked as "ab1".
    if (!SetupCode::Check(ToLower(Stripped(request.GetParameter(kSetupCodeField, ""))))) {
        LogSetupCodeRefusal(request, "a wrong set-up code", "");
        SetFeedback(kSetupCodeWrong, kError);
        return;
    }
    // A new session id, as at a login, kept like one.
    if (!request.StartLoginSession(kSetupAccount)) {
        SetFeedback(kNoRoom, kError);
        return;
    }
    // The page must move to the new session id before the value is set, so that the mark
    // HasShownSetupCode looks for belongs to the new session.
    SetSessionId(request.GetSessionId());
    SetSessionValue(kSetupCodeValue, "yes");
    SetFeedback(kSetupCodeAccepted, kSuccess);
}

void AdminPage::LogSetupCodeRefusal(const WebRequest& request, const char* what, const char* outcome) const
{
    const std::string peer = request.GetPeerText();
    // Whole minutes of the wall clock, rounded down: 119 seconds past the epoch is minute 1 and
    // 120 is minute 2, so refusals a second apart can fall into different minutes.
    const long long minute =
        std::chrono::duration_cast<std::chrono::minutes>(fwk::Clock::Get().Wall().time_since_epoch()).count();
    const std::optional<int> since = SetupCode::NoteRefused(peer, minute);
    if (!since) {
        return;  // counted for the address's next line
    }
    // Zero means nothing was held back, so the line goes out without a count; 4 adds "(and 4 more
    // refused since the last such line)".
    if (*since == 0) {
        fwk::Logger::Log(fwk::kLogWarning, "%s - %s from %s%s", m_path.c_str(), what, peer.c_str(), outcome);
    } else {
        fwk::Logger::Log(fwk::kLogWarning, "%s - %s from %s%s (and %d more refused since the last such line)",
                         m_path.c_str(), what, peer.c_str(), outcome, *since);
    }
}

bool AdminPage::HasShownSetupCode() const
{
    return GetSessionValue(kSetupCodeValue, "") == "yes";
}

void AdminPage::DoHead(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    response.SendError(kNotImplemented,
                       std::string("This method (") + m_settings.className + "::DoHead) is not yet implemented.");
}

void AdminPage::DoDocument(std::string& page, WebRequest& request, WebResponse& response)
{
    // Has to precede BuildLayout: the user menu takes the MainMenu place before the common layout
    // steps run.
    if (m_settings.userLayout) {
        response.LoadTemplate("MainLayout2.tmpl", page);
        if (m_isNotAdmin) {
            LoadInto(page, response, "UserMenu.tmpl", "MainMenu");
        }
    }
    BuildLayout(page, request, response, "");
    // The form goes in before the feedback and FillPage, so that tags inside the form are there to
    // be filled.
    LoadInto(page, response, std::string(m_settings.className) + "Form.tmpl", "MainForm");
    if (m_settings.styleTag != nullptr) {
        LoadInto(page, response, "SelectedStyle.tmpl", m_settings.styleTag);
    }
    // Only feedback set through SetFeedbackHtml skips the escaping.
    page = SetTag(page, "FeedbackMessage",
                  m_feedbackIsHtml ? m_feedbackMessage : WebResponse::EscapeHtml(m_feedbackMessage));
    page = SetTag(page, "FeedbackMessageType", m_feedbackMessageType);
    // The feedback tags are already replaced here, so a message set inside FillPage no longer
    // reaches this page.
    FillPage(page, request, response);
}

void AdminPage::GetActions(WebRequest& /*request*/, WebResponse& /*response*/) {}

void AdminPage::PostActions(WebRequest& /*request*/, WebResponse& /*response*/) {}

void AdminPage::RemoteActions(WebRequest& request, WebResponse& response, const std::string& action)
{
    Login::DoRemoteAction(request, response, action);
}

void AdminPage::FillPage(std::string& /*page*/, WebRequest& /*request*/, WebResponse& /*response*/) {}

void AdminPage::SetNotVerified()
{
    Login::SetNotVerified();
    // An earlier SetFeedbackHtml may have left the flag on, and the plain message would then go
    // out unescaped.
    m_feedbackIsHtml = false;
}

void AdminPage::SetFeedback(const std::string& message, const char* type)
{
    m_feedbackMessage = message;
    m_feedbackMessageType = type;
    m_feedbackIsHtml = false;
}

void AdminPage::SetFeedbackHtml(const std::string& html, const std::string& type)
{
    m_feedbackMessage = html;
    m_feedbackMessageType = type;
    m_feedbackIsHtml = true;
}

bool AdminPage::ReadNumber(const std::string& text, int& value)
{
    // The plain form wins: "1234" is read as that number although it is also valid Base64. "MTI="
    // fails here, decodes to "12" and gives 12.
    if (ReadDecimal(text, value)) {
        return true;
    }
    const std::optional<std::string> decoded = Base64::DecodeStrict(text);
    return decoded && ReadDecimal(*decoded, value);
}
