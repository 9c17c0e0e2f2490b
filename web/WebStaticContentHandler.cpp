/*
 * Answers a GET with a file from the host's document root, and other cases with an error page.
 * DoRequest sorts out the method and turns exceptions into a 400; SendFile checks the characters
 * and steps of the document before it builds a path from it, then the type and existence, and only
 * then loads and sends. The class keeps no state between calls.
 */
#include "web/WebStaticContentHandler.h"

#include "framework/Logger.h"
#include "framework/StdException.h"
#include "framework/StringFormat.h"
#include "framework/net/SocketException.h"
#include "web/WebConfigure.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <filesystem>

namespace {

constexpr int kBadRequest = 400;
constexpr int kForbidden = 403;
constexpr int kNotFound = 404;
constexpr int kNotImplemented = 501;

bool IsPathCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '/' || c == '.';
}

}  // namespace

void WebStaticContentHandler::DoRequest(WebRequest& request, WebResponse& response)
{
    const std::string& method = request.GetMethod();
    // Without a method nothing is sent, not even an error.
    if (method.empty()) {
        return;
    }
    const std::string& document = request.GetDocument();
    fwk::Logger::Log(fwk::kLogDebug, "WebStaticContentHandler::DoRequest - method(%s), path(%s)", method.c_str(),
                     document.c_str());
    if (method != "GET") {
        response.SendError(kNotImplemented,
                           StringFormat("WebStaticContentHandler - method(%s) for uri(%s) is not yet implemented.",
                                        WebResponse::EscapeHtml(method).c_str(),
                                        WebResponse::EscapeHtml(document).c_str())
                               .ToString());
        return;
    }
    // The socket handlers stand before the general one, so a failed connection reaches the caller
    // instead of another SendError. Other standard exceptions are logged in full, while the
    // browser gets a text without their details.
    try {
        SendFile(request, response);
    } catch (const TCPSocketException&) {
        throw;  // the connection failed: nothing more can be sent on it
    } catch (const SocketException&) {
        throw;
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "WebStaticContentHandler::DoRequest - %s", e.what());
        response.SendError(kBadRequest, "Servlet found error (WebStaticContentHandler::" +
                                            WebResponse::EscapeHtml(method) + ")");
    }
}

void WebStaticContentHandler::SendFile(WebRequest& request, WebResponse& response)
{
    const std::string& document = request.GetDocument();
    if (!IsValidPath(document)) {
        response.SendError(kForbidden, "WebStaticContentHandler - Invalid URL " + WebResponse::EscapeHtml(document) + ".");
        return;
    }
    const std::string path = WebConfigure::GetDocumentRoot(request.GetHost()) + document;
    // Templates and the like are the server's own files: a browser gets
    // what the pages make of them, and cannot tell them from missing ones.
    if (IsInternal(request.GetContentType()) || !FileExists(path)) {
        // Method and document go in unescaped here: the method is GET, and IsValidPath has let
        // through only letters, digits and - _ / . in the document.
        response.SendError(kNotFound, StringFormat("WebStaticContentHandler - method(%s) for uri(%s) Not Found.",
                                                   request.GetMethod().c_str(), document.c_str())
                                          .ToString());
        return;
    }
    std::string content;
    // LoadTemplate is given the document, not the path checked above.
    response.LoadTemplate(document, content);
    response.SetHeader("Content-Type", request.GetContentType());
    response.Send(content, false);
}

bool WebStaticContentHandler::IsValidPath(const std::string& document)
{
    for (const char c : document) {
        if (!IsPathCharacter(c)) {
            return false;
        }
    }
    // "/a/../b" is refused here and "/a/.." by the next test, which has no closing slash to find.
    // Dots inside a name, as in "/a..b", pass. An empty document passes too; its path is then the
    // root folder itself, which FileExists turns down.
    if (document.size() > 3 && document.find("/../") != std::string::npos) {
        return false;
    }
    if (document.size() > 2 && document.ends_with("/..")) {
        return false;
    }
    return true;
}

bool WebStaticContentHandler::IsInternal(const std::string& mimeType)
{
    return mimeType.starts_with(kInternalType);
}

bool WebStaticContentHandler::FileExists(const std::string& path)
{
    std::error_code error;
    // With the error code passed in, a failed lookup does not throw: it gives false, so SendFile
    // answers 404 and not the 400 of DoRequest.
    return std::filesystem::is_regular_file(path, error);
}
