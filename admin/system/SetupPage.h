#pragma once
// The shared part of the set-up wizard's five pages: their layout (no
// menu, the page's form, its feedback) and the previous/next block shown
// once a step is done. The pages go through the frame of the other
// administrator pages (AdminPage): while the wizard is open (switched on
// and not complete) anyone may read them and a browser acts on them only
// once it has shown the set-up code, which gives it the session that keeps
// its steps; otherwise they need the administrator's login. Posts and
// actions carry the session's token either way.

#include "web/AdminPage.h"

#include <string>

class SetupPage : public AdminPage {
public:
    static constexpr int kPageCount = 5;

    // number: 1 to 5; formTemplate: the page's own form; className names
    // the page in its HEAD answer (empty: the method alone).
    SetupPage(std::string path, const char* className, int number, std::string formTemplate);

    void DoHead(WebRequest& request, WebResponse& response) override;
    void DoDocument(std::string& page, WebRequest& request, WebResponse& response) override;

    // A step's session value; an unset step reads as failed.
    static constexpr const char* kDone = "done";
    static constexpr const char* kFailed = "failed";

protected:
    Access GetAccess() override;
    // A page without a form of its own answers a post as not implemented.
    void PostActions(WebRequest& request, WebResponse& response) override;

    // Fills NextPrev with the block when the session's step is done, or
    // shown regardless.
    void AddPrevNext(std::string& page, WebResponse& response, const std::string& step, const std::string& previous,
                     const std::string& next, bool shown = false);
    bool IsStepDone(const std::string& step) const;

private:
    std::string m_className;
    int m_number;
    std::string m_formTemplate;
};
