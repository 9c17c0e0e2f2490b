#pragma once
// The pages that the links in mails open: the rescue links of a digest mail
// and the report-spam link of a delivered mail. Opening a link changes
// nothing: it shows the mail's summary and one button, a form that posts
// the link's values with the session's token, and only that post acts. A
// visitor without a live login first gets the login form, which posts back
// to the same link and then shows the summary. A link opened from another
// site therefore never acts. A mail user sees and acts only on mail
// addressed to one of his aliases; the administrator on all mail. The
// outcome is shown in the feedback line of a small page of the
// administration layout.
//
// A clone serves one request on one connection thread.

#include "web/Login.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

class LinkPage : public Login {
public:
    struct Settings {
        // The link's parameters; the first one exactly "0" names no mail.
        std::vector<const char*> parameters;
        // The warning logged when nothing is done names the class and the
        // first parameter's value under this label.
        const char* className;
        const char* logLabel;
        // Shown while nothing was done.
        const char* failure;
        // Shown with the login page.
        const char* mustLogin;
        const char* formTemplate;
        const char* pageTitle;
        // Shown above the summary, and on the button that acts.
        const char* question;
        const char* buttonTitle;
    };

    LinkPage(std::string path, Settings settings);

    // The link: the summary and the button, or the login form.
    void DoGet(WebRequest& request, WebResponse& response) override;
    // The login form's post (it carries "userid"), after which the summary
    // is shown; or the button's post, which acts.
    void DoPost(WebRequest& request, WebResponse& response) override;
    void DoDocument(std::string& page, WebRequest& request, WebResponse& response) override;

    // How a store keeps a subject: the header's text, or the entity text of
    // the mail object (references such as "&lt;" standing for characters).
    enum class SubjectText { kPlain, kEntities };

    // The lines of a mail's summary, each value escaped once.
    static std::string SummaryLines(const std::string& sender, const std::string& subject, SubjectText form,
                                    const std::string& created);

protected:
    // The summary lines of the mail the values name, for a live login;
    // false, with the feedback set, when there is nothing to act on.
    virtual bool Summarise(const std::vector<std::string>& values, std::string& summary) = 0;
    // The link's action, for a live login and a verified post; values in
    // the order of the parameters, as they were read.
    virtual void Act(const std::vector<std::string>& values) = 0;

    // The feedback line holds HTML: callers escape every value they put in.
    void SetFeedback(const std::string& html, const char* type);
    // Summarise may ask this instead of the page's own question; its
    // fields are posted besides the link's values.
    void AskInstead(Question question) { m_otherQuestion = std::move(question); }
    // After an action: the summary again, with the question's button.
    void OfferAgain(const std::vector<std::string>& values, const std::string& summary, const Question& question);
    // True for the administrator, and for a mail user when one of the
    // addresses in the recipient text is one of his aliases.
    bool IsAddressedToUser(const std::string& recipients) const;

private:
    std::vector<std::string> ReadValues(const WebRequest& request) const;
    // The button post: acts when the login is live and the token right.
    void AnswerButton(WebRequest& request, WebResponse& response, const std::vector<std::string>& values);
    // The summary with its button, or the page with the reason there is none;
    // refused: a post without the session's token came first.
    void AnswerSummary(WebRequest& request, WebResponse& response, const std::vector<std::string>& values,
                       bool refused = false);
    void AnswerLoginForm(WebRequest& request, WebResponse& response, const std::vector<std::string>& values,
                         bool endLogin);
    void SendPage(WebRequest& request, WebResponse& response);
    // "Page.srv?name=value&...", each value percent-encoded.
    std::string LinkTarget(const std::vector<std::string>& values) const;
    std::string ConfirmForm(WebResponse& response, const std::vector<std::string>& values, const std::string& summary,
                            const Question& question) const;
    void LogNothingDone(const std::string& value, const std::string& user) const;

    Settings m_settings;
    bool m_loggedIn = false;
    // The summary and button block, when the page offers one.
    std::string m_confirm;
    std::optional<Question> m_otherQuestion;
};
