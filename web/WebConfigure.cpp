#include "web/WebConfigure.h"

#include "framework/StringUtils.h"
#include "framework/WebRoot.h"
#include "web/WebRequest.h"
#include "web/WebStaticContentHandler.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <unistd.h>

namespace {

struct Tables {
    std::map<std::string, std::string> mimeTypes;
    std::map<std::string, WebContentHandler*> handlers;
    std::map<std::string, std::string> hostRoots;
    std::map<std::string, std::string> hostPages;
    std::string documentRoot = WebConfigure::kInitialDocumentRoot;
    std::string defaultPage = WebConfigure::kInitialDefaultPage;
    WebRequest::BodyBoundOf bodyBound;
    bool defaultsAdded = false;
    std::mutex fileCacheLock;
    std::map<std::string, std::string> fileCache;
};

Tables& GetTables()
{
    static Tables tables;
    return tables;
}

}  // namespace

WebConfigure::WebConfigure()
{
    AddDefaultMimeTypes();
    GetDefaultHandler();
}

void WebConfigure::AddDefaultMimeTypes()
{
    Tables& tables = GetTables();
    if (tables.defaultsAdded) {
        return;
    }
    tables.defaultsAdded = true;
    static const std::pair<const char*, const char*> kBuiltIn[] = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=iso-8859-1"},
        {"js", "text/javascript"},
        {"jpg", "image/jpeg"},
        {"png", "image/png"},
        {"srv", "internal/servlet"},
        {"tmpl", "internal/template"},
        {"css", "text/css"},
        {"gif", "image/gif"},
        {"swf", "application/x-shockwave-flash"},
        {"xml", "text/xml; charset=utf-8"},
        {"ttf", "font/ttf"},
        {"woff", "application/font-woff"},
        {"otf", "font/otf"},
        {"eot", "application/vnd.ms-fontobject"},
        {"json", "application/json; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
    };
    for (const auto& [extension, type] : kBuiltIn) {
        AddMimeType(extension, type);
    }
}

void WebConfigure::AddMimeType(const std::string& extension, const std::string& mimeType)
{
    GetTables().mimeTypes.emplace(extension, mimeType);
}

void WebConfigure::AddContentHandler(const std::string& extension, WebContentHandler* handler)
{
    GetTables().handlers.emplace(extension, handler);
}

void WebConfigure::AddVirtualHost(const std::string& documentRoot, const std::string& host,
                                  const std::string& defaultPage)
{
    Tables& tables = GetTables();
    tables.hostRoots.emplace(host, documentRoot);
    tables.hostPages.emplace(host, defaultPage);
}

void WebConfigure::SetDocumentRoot(const std::string& root)
{
    GetTables().documentRoot = WebRoot::Folder(root);
}

void WebConfigure::SetDefaultPage(const std::string& page)
{
    GetTables().defaultPage = page;
}

WebContentHandler* WebConfigure::GetDefaultHandler()
{
    static WebStaticContentHandler handler;
    return &handler;
}

void WebConfigure::SetBodyBound(WebRequest::BodyBoundOf boundOf)
{
    GetTables().bodyBound = std::move(boundOf);
}

const WebRequest::BodyBoundOf& WebConfigure::GetBodyBound()
{
    return GetTables().bodyBound;
}

WebContentHandler* WebConfigure::GetContentHandler(const WebRequest& request)
{
    const Tables& tables = GetTables();
    const auto found = tables.handlers.find(request.GetExtension());
    return found == tables.handlers.end() ? GetDefaultHandler() : found->second;
}

std::string WebConfigure::GetExtension(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) {
        return "html";
    }
    const size_t slash = path.find('/', dot);
    return path.substr(dot + 1, slash == std::string::npos ? std::string::npos : slash - dot - 1);
}

std::string WebConfigure::GetMimeType(const std::string& extension)
{
    const Tables& tables = GetTables();
    const auto found = tables.mimeTypes.find(extension);
    return found == tables.mimeTypes.end() ? kUnknownMimeType : found->second;
}

std::string WebConfigure::GetDocumentMimeType(const std::string& path, std::string& extension)
{
    extension = GetExtension(path);
    return GetMimeType(extension);
}

std::string WebConfigure::GetDocumentRoot(const std::string& host)
{
    const Tables& tables = GetTables();
    const auto found = host.empty() ? tables.hostRoots.end() : tables.hostRoots.find(host);
    return found == tables.hostRoots.end() ? tables.documentRoot : found->second;
}

std::string WebConfigure::GetDefaultPage(const std::string& host)
{
    const Tables& tables = GetTables();
    const auto found = host.empty() ? tables.hostPages.end() : tables.hostPages.find(host);
    return found == tables.hostPages.end() ? tables.defaultPage : found->second;
}

void WebConfigure::ReadFile(const std::string& path, std::string& out)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return;
    }
    const auto size = std::filesystem::file_size(path, error);
    std::ifstream file(path, std::ios::binary);
    if (error || !file) {
        return;
    }
    out.resize(static_cast<size_t>(size));
    if (size > 0) {
        file.read(out.data(), static_cast<std::streamsize>(size));
        out.resize(static_cast<size_t>(file.gcount()));
    }
}

void WebConfigure::LoadFile(const std::string& path, std::string& out, bool useCache)
{
    Tables& tables = GetTables();
    std::lock_guard<std::mutex> lock(tables.fileCacheLock);
    if (useCache) {
        const auto found = tables.fileCache.find(path);
        if (found != tables.fileCache.end()) {
            if (!found->second.empty()) {
                out = found->second;
            }
            return;
        }
    }
    std::string content;
    ReadFile(path, content);
    if (!content.empty()) {
        out = content;
    }
    tables.fileCache[path] = std::move(content);
}
