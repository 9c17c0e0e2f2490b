#pragma once
// The common frame of every page that writes (mail, lists, settings, set-up
// wizard): logout, the login check with the page's users-allowed flags,
// the page's own GET or POST actions, and the opening steps of the page
// build (layout, form template, style tag of the menu group, feedback). A
// page supplies its actions and its own tags.
// A POST, and a GET naming one of the page's actions, acts only when it
// carries the session's token; otherwise the page is shown unchanged with
// the message that nothing was changed. An action that removes stored data
// asks once more, and acts on the post of its question (Login::AskFirst).
// The set-up wizard's pages, while the wizard is open, need no login to be
// read; in its place, a browser acts only once it has shown the set-up code
// (SetupCode), which gives it its session.
//
// A clone serves one request on one connection thread.

#include "web/Login.h"

#include <string>
#include <vector>

class AdminPage : public Login {
public:
    static constexpr const char* kError = "Error";
    static constexpr const char* kSuccess = "Success";
    // What an action says of a value it finds nothing for.
    static constexpr const char* kInvalidKey = "Invalid entry key";
    // What a listing of mail that found none shows.
    static constexpr const char* kNoMail = "<p class=\"empty\">No mail found.</p>";
    // The field of the set-up code, and what its pages answer.
    static constexpr const char* kSetupCodeField = "SetupCode";
    static constexpr const char* kSetupCodeNeeded =
        "Please enter the set-up code on the first page of the wizard: the program wrote it to its console and "
        "its log when it started. Nothing was changed.";
    static constexpr const char* kSetupCodeWrong =
        "That is not the set-up code: the program wrote it to its console and its log when it started.";
    static constexpr const char* kSetupCodeAccepted = "Set-up code accepted: you may now set up the gateway.";

    struct Settings {
        // The class name: the form template is className + "Form.tmpl".
        const char* className;
        bool usersAllowedGet;
        bool usersAllowedPost;
        // Marks the page's menu group; none for a page outside the groups.
        const char* styleTag;
        // Pages open to users start from the main layout so that a user
        // gets the user menu instead of the administrator's.
        bool userLayout;
        // The page's own heading.
        const char* heading;
    };

    AdminPage(std::string path, const Settings& settings);

    void DoGet(WebRequest& request, WebResponse& response) override;
    void DoPost(WebRequest& request, WebResponse& response) override;
    void DoHead(WebRequest& request, WebResponse& response) override;
    // A page with remote actions acts on them for a live login with the
    // session's token; any other remote action is the login's.
    void DoRemoteAction(WebRequest& request, WebResponse& response, const std::string& action) override;
    void DoDocument(std::string& page, WebRequest& request, WebResponse& response) override;

protected:
    // Who may use the page: a live login that may see it; or anyone may read
    // it and a browser that has shown the set-up code may act on it.
    enum class Access { kLogin, kSetupCode };
    virtual Access GetAccess() { return Access::kLogin; }
    bool HasShownSetupCode() const;

    // The GET parameters that make the page act (Delete, Rescue, ...).
    virtual std::vector<const char*> GetActionNames() const { return {}; }
    // Those of them that ask first, and the parameters besides the actions
    // that their question keeps.
    virtual std::vector<const char*> GetConfirmedActionNames() const { return {}; }
    virtual std::vector<const char*> GetCarriedNames() const { return {}; }
    // An action that asks first acts only after its question: a value its
    // question cannot show (no such row, or one the user may not change)
    // leaves the request and gets the page's error here instead.
    virtual void RefuseUnasked(const std::string& action, const std::string& value);
    virtual bool HasRemoteActions() const { return false; }
    // The page's own work; the login check has passed.
    virtual void GetActions(WebRequest& request, WebResponse& response);
    virtual void PostActions(WebRequest& request, WebResponse& response);
    virtual void RemoteActions(WebRequest& request, WebResponse& response, const std::string& action);
    // The page's own tags and result rows.
    virtual void FillPage(std::string& page, WebRequest& request, WebResponse& response);

    void SetFeedback(const std::string& message, const char* type);
    void SetNotVerified();
    // A message that is already HTML, every outside value in it escaped.
    void SetFeedbackHtml(const std::string& html, const std::string& type);
    // A key, offset or count from a request: a number from 0 up in its plain
    // form (WholeNumber), or Base64 of one. False for anything else, so that
    // a page answers with its error.
    static bool ReadNumber(const std::string& text, int& value);
    const Settings& GetSettings() const { return m_settings; }

private:
    // The actions that ask first and asked nothing leave the request.
    void DropUnasked(WebRequest& request);
    // A page without a live login that may see it, or a logout: answers
    // with the login page and says true. On a page open to all, the actions
    // of a browser without the set-up code are taken out instead.
    bool AnswerAccessInstead(WebRequest& request, WebResponse& response);
    // A post of the set-up code, or any post of a browser that has not shown
    // it: answers with the page and says true.
    bool AnswerSetupCodeInstead(WebRequest& request, WebResponse& response);
    void TakeSetupCode(WebRequest& request);
    // A request refused for want of the set-up code (none, a wrong one, one
    // without its form's token): one line per client address and minute,
    // with the count of those between, so a flood cannot flood the log.
    void LogSetupCodeRefusal(const WebRequest& request, const char* what, const char* outcome) const;
    // The feedback of a request that would act without the set-up code; logged
    // as LogSetupCodeRefusal says.
    void RefuseWithoutSetupCode(const WebRequest& request);

    Settings m_settings;
    bool m_feedbackIsHtml = false;
};
