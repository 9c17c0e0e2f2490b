#pragma once
// The shared part of the set-up wizard's five pages: their layout (no
// menu, the page's form, its feedback), the previous/next block shown once
// a step is done, and the lock that closes the pages behind an
// administrator login once the wizard is complete. The wizard keeps its
// steps in a session of its own before any login; its posts and actions
// carry that session's token.

#include "web/Login.h"

#include <string>

class SetupPage : public Login {
public:
    static constexpr int kPageCount = 5;

    // number: 1 to 5; formTemplate: the page's own form; className names
    // the page in its HEAD answer (empty: the method alone).
    SetupPage(std::string path, std::string className, int number, std::string formTemplate);

    void DoGet(WebRequest& request, WebResponse& response) override;
    void DoPost(WebRequest& request, WebResponse& response) override;
    void DoHead(WebRequest& request, WebResponse& response) override;
    void DoDocument(std::string& page, WebRequest& request, WebResponse& response) override;

    // A step's session value; an unset step reads as failed.
    static constexpr const char* kDone = "done";
    static constexpr const char* kFailed = "failed";

protected:
    // The page's own answer to a GET or POST that passed the lock.
    virtual void OnWizardGet(WebRequest& request, WebResponse& response);
    virtual void OnWizardPost(WebRequest& request, WebResponse& response);
    // Page-specific fills after the common layout and feedback.
    virtual void FillPage(std::string& page, WebRequest& request, WebResponse& response);

    // Fills NextPrev with the block when the session's step is done.
    void AddPrevNext(std::string& page, WebResponse& response, const std::string& step, const std::string& previous,
                     const std::string& next);
    bool IsStepDone(const std::string& step) const;

private:
    // Complete and not logged in as the administrator.
    bool IsLocked();
    void KeepSteps(WebRequest& request);

    std::string m_className;
    int m_number;
    std::string m_formTemplate;
};
