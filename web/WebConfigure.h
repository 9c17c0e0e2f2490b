#pragma once
// The web server's process-wide configuration: the MIME type and the
// content handler of each file extension, the virtual hosts with their
// document roots and default pages, the global document root and default
// page, the bound of a request's body by who sent it, and a cache of file
// contents. In every table a key is held once and
// the first insertion wins.
//
// The object holds nothing: every operation works on the process-wide
// tables, which live to the end of the process. The tables are written
// during start-up, before any listener runs, and read without a lock
// afterwards. The file cache has a lock of its own and may be used from any
// thread.

#include "web/WebRequest.h"

#include <string>

class WebContentHandler;

class WebConfigure {
public:
    static constexpr const char* kInitialDocumentRoot = "/home/html";
    static constexpr const char* kInitialDefaultPage = "index.html";
    static constexpr const char* kUnknownMimeType = "application/octet-stream";

    // Adds the built-in MIME table (once) and creates the default handler.
    WebConfigure();
    virtual ~WebConfigure() = default;

    static void AddDefaultMimeTypes();
    static void AddMimeType(const std::string& extension, const std::string& mimeType);
    // The handler is not owned and must outlive the process's listeners.
    static void AddContentHandler(const std::string& extension, WebContentHandler* handler);
    static void AddVirtualHost(const std::string& documentRoot, const std::string& host,
                               const std::string& defaultPage);

    // An empty root means the web root shipped with the program, never "/".
    // A root is kept with a trailing "/".
    static void SetDocumentRoot(const std::string& root);
    static void SetDefaultPage(const std::string& page);
    // The bound of each request's body, from its head; until one is set,
    // webrequest_max_content_length for every request.
    static void SetBodyBound(WebRequest::BodyBoundOf boundOf);
    static const WebRequest::BodyBoundOf& GetBodyBound();

    // The handler of the request's extension, else the static file handler.
    static WebContentHandler* GetContentHandler(const WebRequest& request);
    static WebContentHandler* GetDefaultHandler();
    // The text after the last '.', up to the next '/' after it; "html"
    // without a '.'.
    static std::string GetExtension(const std::string& path);
    static std::string GetMimeType(const std::string& extension);
    static std::string GetDocumentMimeType(const std::string& path, std::string& extension);
    static std::string GetDocumentRoot(const std::string& host);
    static std::string GetDefaultPage(const std::string& host);

    // The whole file; out is left as it was when the file cannot be opened.
    static void ReadFile(const std::string& path, std::string& out);
    // Through the file cache: the cached content when useCache and cached,
    // else read from disk and cached. A missing file leaves out as it was
    // and is cached as empty.
    static void LoadFile(const std::string& path, std::string& out, bool useCache);
};
