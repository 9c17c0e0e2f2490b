#pragma once
// What serves a request once it is parsed: the static file handler or the
// servlet handler, picked by the document's extension (WebConfigure).
// Handlers hold no per-request state and are called from every connection
// thread at once.

class WebRequest;
class WebResponse;

class WebContentHandler {
public:
    WebContentHandler() = default;
    virtual ~WebContentHandler() = default;

    WebContentHandler(const WebContentHandler&) = delete;
    WebContentHandler& operator=(const WebContentHandler&) = delete;

    // Answers the request completely through the response.
    virtual void DoRequest(WebRequest& request, WebResponse& response) = 0;
};
