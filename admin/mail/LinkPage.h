#pragma once
// The pages that the links in mails open: the rescue links of a digest mail
// and the report-spam link of a delivered mail. A visitor without a live
// login gets the login page, whose form posts back to the same link, and
// the link's action runs in the answer to that post, so no second click is
// needed. A mail user acts only on mail addressed to one of his aliases;
// the administrator on all mail. The outcome is shown in the feedback line
// of a small page of the administration layout.
//
// A clone serves one request on one connection thread.

#include "web/Login.h"

#include <string>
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
    };

    LinkPage(std::string path, Settings settings);

    void DoGet(WebRequest& request, WebResponse& response) override;
    // The post of the login form: after a successful login the link's
    // action runs at once.
    void DoPost(WebRequest& request, WebResponse& response) override;
    void DoDocument(std::string& page, WebRequest& request, WebResponse& response) override;

protected:
    // The link's action, for a live login; values in the order of the
    // parameters, as they were read.
    virtual void Act(const std::vector<std::string>& values) = 0;

    // The feedback line holds HTML: callers escape every value they put in.
    void SetFeedback(const std::string& html, const char* type);
    // True for the administrator, and for a mail user when one of the
    // addresses in the recipient text is one of his aliases.
    bool IsAddressedToUser(const std::string& recipients);

private:
    // "Page.srv?name=value&...", each value percent-encoded.
    std::string LinkTarget(const std::vector<std::string>& values) const;
    void LogNothingDone(const std::string& value, const std::string& user) const;

    Settings m_settings;
    bool m_loggedIn = false;
};
