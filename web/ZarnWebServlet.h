#pragma once
// The base of the administration pages: the page's path, its feedback
// message and type, a row counter for result lists, and the common layout
// (title, menu, status line, legal notice, logout link, page title and
// version) into which a page puts its own form (DoDocument).
//
// A clone serves one request on one connection thread.

#include "web/WebServlet.h"

#include <string>

class ZarnWebServlet : public WebServlet {
public:
    // path: without the leading "/", e.g. "Main.srv".
    explicit ZarnWebServlet(std::string path) : m_path(std::move(path)) {}

    const std::string& GetPath() const { return m_path; }

    // Builds the page's complete text into page.
    virtual void DoDocument(std::string& page, WebRequest& request, WebResponse& response) = 0;
    // Fills the shared layout; an empty page starts from MainLayout2.tmpl.
    virtual void BuildLayout(std::string& page, WebRequest& request, WebResponse& response, const std::string& title);
    // Letters, digits and ._+-@ only; "*" or "?" pass while use_wildcards is 1.
    virtual bool IsValidEmail(const std::string& text);
    virtual bool IsNumeric(const std::string& text);

protected:
    // The page's own template loaded into a placeholder of the page.
    void LoadInto(std::string& page, WebResponse& response, const std::string& templateName, const std::string& tag);

    std::string m_path;
    int m_rowCounter = 0;
    std::string m_feedbackMessage;
    std::string m_feedbackMessageType;
};
