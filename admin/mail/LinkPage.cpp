/*
 * Answers a mail's link in two steps: a GET shows the summary with a form, and the form's post
 * reaches Act once login, mail and token have passed. The handlers bind the request first, then
 * settle the login and the link's values, and end in SendPage or the login form. They pass results
 * on through members: m_loggedIn picks the menu, m_confirm holds the form block, and the feedback
 * pair holds the message until DoDocument fills the layout. Subclasses supply Summarise and Act.
 */
#include "admin/mail/LinkPage.h"

#include "admin/mail/OwnAddresses.h"
#include "database/ZarnDatabase.h"
#include "framework/Logger.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

namespace {

// Also the default for a missing parameter, so a link without its first parameter takes the same
// path as one that says "0".
constexpr const char* kNoMail = "0";
constexpr const char* kError = "Error";
constexpr const char* kSuccess = "Success";
// A value placed into the login form's action keeps only these as they are.
constexpr const char* kPlainCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._=";

// Takes the value as ready HTML, so the caller has to escape it.
std::string SummaryLine(const char* label, const std::string& html)
{
    return std::string("<dt>") + label + "</dt><dd>" + html + "</dd>\n";
}

}  // namespace

LinkPage::LinkPage(std::string path, Settings settings) : Login(std::move(path), true), m_settings(std::move(settings))
{
}

void LinkPage::SetFeedback(const std::string& html, const char* type)
{
    m_feedbackMessage = html;
    m_feedbackMessageType = type;
}

bool LinkPage::IsAddressedToUser(const std::string& recipients) const
{
    // The rescue's own rule, so that every page that acts on stored mail
    // judges the recipients alike.
    return !m_isNotAdmin || OwnAddresses::IsAddressedTo(m_loginUserId, recipients);
}

std::string LinkPage::SummaryLines(const std::string& sender, const std::string& subject, SubjectText form,
                                   const std::string& created)
{
    // Entity text needs its own escaping: EscapeHtml would turn a stored "&lt;" into "&amp;lt;",
    // and the reader would see the reference instead of the character.
    const std::string subjectHtml = form == SubjectText::kEntities ? ZarnDatabase::EscapeEntityText(subject)
                                                                    : WebResponse::EscapeHtml(subject);
    return SummaryLine("From", WebResponse::EscapeHtml(sender)) + SummaryLine("Subject", subjectHtml) +
           SummaryLine("Date", WebResponse::EscapeHtml(created));
}

std::vector<std::string> LinkPage::ReadValues(const WebRequest& request) const
{
    // The result runs parallel to m_settings.parameters; LinkTarget and ConfirmForm pair names and
    // values by index. Callers read front(), so a page needs at least one parameter.
    std::vector<std::string> values;
    for (const char* name : m_settings.parameters) {
        values.push_back(request.GetParameter(name, kNoMail));
    }
    return values;
}

std::string LinkPage::LinkTarget(const std::vector<std::string>& values) const
{
    // Two parameters a and b holding "7" and "x&y" give the path followed by "?a=7&b=x%26y";
    // unencoded, the "&" would start a third parameter.
    std::string target = m_path;
    for (size_t i = 0; i < values.size(); ++i) {
        target += (i == 0 ? "?" : "&") + std::string(m_settings.parameters[i]) + "=" +
                  UrlEncode(values[i], kPlainCharacters);
    }
    return target;
}

std::string LinkPage::ConfirmForm(WebResponse& response, const std::vector<std::string>& values,
                                  const std::string& summary, const Question& question) const
{
    std::string fields;
    const auto hidden = [&fields](const std::string& name, const std::string& value) {
        fields += "<input type=\"hidden\" name=\"" + WebResponse::EscapeHtml(name) + "\" value=\"" +
                  WebResponse::EscapeHtml(value) + "\">\n";
    };
    for (size_t i = 0; i < values.size(); ++i) {
        hidden(m_settings.parameters[i], values[i]);
    }
    for (const auto& [name, value] : question.fields) {
        hidden(name, value);
    }
    // The summary goes in as HTML and must arrive escaped, while the button's title is plain text
    // and is escaped here.
    std::string form;
    response.LoadTemplate("LinkConfirm.tmpl", form);
    form = SetTag(form, "MailSummary", summary);
    form = SetTag(form, "LinkPath", m_path);
    form = SetTag(form, "LinkFields", fields);
    return SetTag(form, "ButtonTitle", WebResponse::EscapeHtml(question.button));
}

void LinkPage::OfferAgain(const std::vector<std::string>& values, const std::string& summary, const Question& question)
{
    // Act is not handed the response, so this uses the bound one. AnswerButton sends the page
    // after Act returns, and the block stored here appears in it.
    m_confirm = ConfirmForm(*m_response, values, summary, question);
}

void LinkPage::DoGet(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    // The login check clears the feedback, so it comes first.
    m_loggedIn = IsLoggedIn(true);
    const std::vector<std::string> values = ReadValues(request);
    // Tested before the login, so a link that names no mail gets the failure page at once instead
    // of asking a visitor to log in for nothing.
    if (values.front() == kNoMail) {
        SetFeedback(m_settings.failure, kError);
        LogNothingDone(values.front(), m_loggedIn ? m_loginUserId : "");
        SendPage(request, response);
        return;
    }
    if (!m_loggedIn) {
        SetFeedback(m_settings.mustLogin, kSuccess);
        LogNothingDone(values.front(), "");
        AnswerLoginForm(request, response, values, false);
        return;
    }
    AnswerSummary(request, response, values);
}

void LinkPage::DoPost(WebRequest& request, WebResponse& response)
{
    Bind(request, response);
    const std::vector<std::string> values = ReadValues(request);
    // Two forms post to this address. With both fields empty it is the button's post; a single
    // filled field is enough to make it a login attempt.
    if (request.GetParameter("userid", "").empty() && request.GetParameter("password", "").empty()) {
        AnswerButton(request, response, values);
        return;
    }
    const Account account = TryLogin(request);
    if (AnswerWaiting(response)) {
        return;
    }
    if (account == Account::kNone) {
        // The form after a failed login still returns to the link; only a
        // refusal of this program's own form logs the session out.
        AnswerLoginForm(request, response, values, m_feedbackMessage == kWrongLogin);
        return;
    }
    if (!StartLogin(account)) {
        AnswerLoginForm(request, response, values, false);
        return;
    }
    // IsLoggedIn is not called on this path, so the flag is set by hand; without it DoDocument
    // would show the menu of a visitor.
    m_loggedIn = true;
    if (values.front() == kNoMail) {
        SetFeedback(m_settings.failure, kError);
        SendPage(request, response);
        return;
    }
    AnswerSummary(request, response, values);
}

void LinkPage::AnswerButton(WebRequest& request, WebResponse& response, const std::vector<std::string>& values)
{
    m_loggedIn = IsLoggedIn(true);
    if (!m_loggedIn) {
        SetFeedback(m_settings.mustLogin, kSuccess);
        AnswerLoginForm(request, response, values, false);
        return;
    }
    if (values.front() == kNoMail) {
        SetFeedback(m_settings.failure, kError);
        LogNothingDone(values.front(), m_loginUserId);
        SendPage(request, response);
        return;
    }
    // A post without the right token does not act but shows the summary and a new form, so the
    // user can press the button again.
    if (!VerifyToken(request)) {
        AnswerSummary(request, response, values, true);
        return;
    }
    // Set before Act, so the failure text stands unless Act reports an outcome of its own.
    SetFeedback(m_settings.failure, kError);
    Act(values);
    SendPage(request, response);
}

void LinkPage::AnswerSummary(WebRequest& request, WebResponse& response, const std::vector<std::string>& values,
                             bool refused)
{
    std::string summary;
    if (Summarise(values, summary)) {
        // Read after Summarise, which may have stored another question through AskInstead. When
        // Summarise returns false, m_confirm stays empty and the page has no button.
        const Question question = m_otherQuestion.value_or(Question{m_settings.question, m_settings.buttonTitle});
        m_confirm = ConfirmForm(response, values, summary, question);
        SetFeedback(WebResponse::EscapeHtml(question.text), kSuccess);
    }
    // Comes after the question's feedback, so the question cannot overwrite what is reported here.
    if (refused) {
        SetNotVerified();
    }
    SendPage(request, response);
}

void LinkPage::AnswerLoginForm(WebRequest& request, WebResponse& response, const std::vector<std::string>& values,
                               bool endLogin)
{
    // Must be set before the login page is built: the form then posts back to this link, and
    // DoPost reads the same values again.
    m_loginTarget = LinkTarget(values);
    AnswerLoginPage(request, response, endLogin);
}

void LinkPage::SendPage(WebRequest& request, WebResponse& response)
{
    std::string page;
    DoDocument(page, request, response);
    response.Send(page, true);
}

void LinkPage::LogNothingDone(const std::string& value, const std::string& user) const
{
    fwk::Logger::Log(fwk::kLogWarning, "%s::DoGet - %s(%s), LoginUserid(%s) ", m_settings.className,
                     m_settings.logLabel, value.c_str(), user.c_str());
}

void LinkPage::DoDocument(std::string& page, WebRequest& request, WebResponse& response)
{
    response.LoadTemplate("MainLayout2.tmpl", page);
    if (!m_loggedIn) {
        LoadInto(page, response, "NoMenu.tmpl", "MainMenu");
    } else if (m_isNotAdmin) {
        LoadInto(page, response, "UserMenu.tmpl", "MainMenu");
    }
    BuildLayout(page, request, response, m_settings.pageTitle);
    LoadInto(page, response, m_settings.formTemplate, "MainForm");
    // Filled after the form template is loaded, so the tag is found there too; an empty m_confirm
    // simply removes it.
    page = SetTag(page, "LinkConfirm", m_confirm);
    page = SetTag(page, "LogoutOption", "");
    page = SetTag(page, "MainArrowLocation", "Hidden");
    page = SetTag(page, "SubArrowLocation", "Hidden");
    page = SetTag(page, "SubMenu", "");
    page = SetTag(page, "Messageclass", "LoginLabel");
    page = SetTag(page, "FeedbackMessage", m_feedbackMessage);
    page = SetTag(page, "FeedbackMessageType", m_feedbackMessageType);
}
