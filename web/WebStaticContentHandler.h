#pragma once
// The default content handler: serves files below the document root of the
// request's host, for GET only. A document with a character outside
// a-z A-Z 0-9 - _ / . (an escape, a blank, a backslash) or with a
// parent-directory step is refused with 403, so no request reaches a file
// outside the web root. A file of an internal type (a template, the
// ".tmpl" the pages are built from) is answered 404 as a missing one is.
// Files go out through WebResponse::Send, so the ETag, 304 and caching
// rules apply to them too.
//
// Holds no state; called from every connection thread at once.

#include "web/WebContentHandler.h"

#include <string>

class WebStaticContentHandler : public WebContentHandler {
public:
    WebStaticContentHandler() = default;

    void DoRequest(WebRequest& request, WebResponse& response) override;

    // The MIME types of the server's own files start with this.
    static constexpr const char* kInternalType = "internal/";

    static bool IsValidPath(const std::string& document);
    // A type the web server keeps for itself: never served as a file.
    static bool IsInternal(const std::string& mimeType);
    // A regular file is there (a folder is not a document).
    static bool FileExists(const std::string& path);

private:
    static void SendFile(WebRequest& request, WebResponse& response);
};
