#pragma once
// The base of every page. A page class is registered once under its path as
// a prototype (WebDynamicContentHandler::AddServlet); each request works on
// a clone of it, so a page's members belong to that one request. The Do
// operations store the request and response and call the matching On
// operation; a page overrides those it serves. An On operation a page does
// not override answers 501 with its own text.
//
// A clone is used by one connection thread; prototypes are only cloned.
// SetTag, SetAllTags and UrlEncode are pure functions.

#include "framework/Pointer.h"
#include "framework/RefCount.h"

#include <string>
#include <string_view>

class WebRequest;
class WebResponse;

class WebServlet : public RefCount {
public:
    // Letters, digits and the characters a link needs as they are.
    static constexpr const char* kUrlCharacters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:;/&.?=";

    WebServlet() = default;
    ~WebServlet() override = default;

    virtual void DoOptions(WebRequest& request, WebResponse& response);
    virtual void DoRemoteAction(WebRequest& request, WebResponse& response, const std::string& action);
    virtual void DoPost(WebRequest& request, WebResponse& response);
    virtual void DoGet(WebRequest& request, WebResponse& response);
    virtual void DoHead(WebRequest& request, WebResponse& response);
    // A new object of the page's own class; empty to serve the prototype.
    virtual Pointer<WebServlet> Clone() = 0;

    void SetSessionId(const std::string& id) { m_sessionId = id; }
    const std::string& GetSessionId() const { return m_sessionId; }
    std::string GetSessionValue(const std::string& name, const std::string& defaultValue) const;
    // Nothing happens when the session no longer exists.
    void SetSessionValue(const std::string& name, const std::string& value);

    // The first "[$name]" replaced by the value.
    static std::string SetTag(const std::string& page, const std::string& name, const std::string& value);
    // Every "[$name]" replaced, left to right; inserted text is not searched
    // again.
    static std::string SetAllTags(const std::string& page, const std::string& name, const std::string& value);
    // Every byte outside allowed written as "%" and two upper-case hex digits.
    static std::string UrlEncode(std::string_view text, std::string_view allowed);
    static std::string UrlEncode(std::string_view text);

protected:
    virtual void OnOptions();
    virtual void OnRemoteAction(const std::string& action);
    virtual void OnGet();
    virtual void OnPost();
    virtual void OnHead();

    // Keeps the request in hand for the page's operations.
    void Bind(WebRequest& request, WebResponse& response);

    // Set by the Do operations for the request in hand.
    WebRequest* m_request = nullptr;
    WebResponse* m_response = nullptr;

private:

    std::string m_sessionId;
};
