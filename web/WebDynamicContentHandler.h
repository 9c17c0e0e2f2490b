#pragma once
// The content handler of ".srv" documents: finds the page prototype
// registered under the document's exact path, clones it, binds the
// request's web session to the clone and calls the clone's operation for
// the request's method (or the JSON remote action when use_remote_action
// is 1 and a POST names one; another method naming one is answered 405).
// An unknown path or method is answered 501. Page answers are never
// stored by the browser (Cache-Control: no-store).
//
// The registry is filled during start-up, before any listener runs, and
// only read afterwards, from every connection thread at once.

#include "framework/Pointer.h"
#include "web/WebContentHandler.h"
#include "web/WebServlet.h"

#include <string>

class WebDynamicContentHandler : public WebContentHandler {
public:
    WebDynamicContentHandler() = default;

    // The first servlet of a path stays.
    static void AddServlet(const std::string& path, Pointer<WebServlet> servlet);

    void DoRequest(WebRequest& request, WebResponse& response) override;
    // A clone of the prototype of the path (the prototype itself when it
    // makes no clone); empty for an unregistered path.
    virtual Pointer<WebServlet> GetServlet(const std::string& path);
};
