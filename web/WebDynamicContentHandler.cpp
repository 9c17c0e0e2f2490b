#include "web/WebDynamicContentHandler.h"

#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StringFormat.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <map>

namespace {

constexpr int kNotFound = 404;
constexpr int kNotImplemented = 501;
constexpr int kMethodNotAllowed = 405;

std::map<std::string, Pointer<WebServlet>>& Registry()
{
    static std::map<std::string, Pointer<WebServlet>> registry;
    return registry;
}

}  // namespace

void WebDynamicContentHandler::AddServlet(const std::string& path, Pointer<WebServlet> servlet)
{
    Registry().emplace(path, std::move(servlet));
}

Pointer<WebServlet> WebDynamicContentHandler::GetServlet(const std::string& path)
{
    const auto found = Registry().find(path);
    if (found == Registry().end()) {
        return {};
    }
    Pointer<WebServlet> clone = found->second->Clone();
    return clone ? clone : found->second;
}

void WebDynamicContentHandler::DoRequest(WebRequest& request, WebResponse& response)
{
    const std::string& method = request.GetMethod();
    const std::string& path = request.GetDocument();
    const Pointer<WebServlet> servlet = GetServlet(path);
    if (!servlet) {
        response.SendError(kNotFound,
                           StringFormat("WebDynamicContentHandler - method(%s) and uri(%s) Not Found.",
                                        WebResponse::EscapeHtml(method).c_str(), WebResponse::EscapeHtml(path).c_str())
                               .ToString());
        return;
    }
    const bool useRemoteAction = Config::Flag(setting::kUseRemoteAction);
    const std::string action = request.GetParameter("remoteAction", "");
    request.InitialiseSession();
    servlet->SetSessionId(request.GetSessionId());
    fwk::Logger::Log(fwk::kLogDebug, "WebDynamicContentHandler::DoRequest - method(%s), path(%s)", method.c_str(),
                     path.c_str());
    // Pages hold what a login may see: no copy is kept anywhere.
    response.SetCaching(false);
    response.SetHeader("Cache-Control", "no-store");
    if (method == "OPTIONS") {
        servlet->DoOptions(request, response);
    } else if (useRemoteAction && !action.empty() && method != "POST") {
        // A link or an image could carry a GET: remote actions are posted.
        response.SetHeader("Allow", "POST");
        response.SendError(kMethodNotAllowed, "Remote actions are accepted by POST only.",
                           WebResponse::ErrorForm::kJson);
    } else if (useRemoteAction && !action.empty()) {
        servlet->DoRemoteAction(request, response, action);
    } else if (method == "GET") {
        servlet->DoGet(request, response);
    } else if (method == "POST") {
        servlet->DoPost(request, response);
    } else if (method == "HEAD") {
        servlet->DoHead(request, response);
    } else {
        response.SendError(kNotImplemented,
                           StringFormat("WebDynamicContentHandler - method(%s) for uri(%s) is not yet implemented.",
                                        WebResponse::EscapeHtml(method).c_str(), WebResponse::EscapeHtml(path).c_str())
                               .ToString());
    }
}
