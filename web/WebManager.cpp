#include "web/WebManager.h"

#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/StringFormat.h"
#include "framework/net/TCPSocket.h"

void WebManager::AddVirtualHosts()
{
    for (int i = 1; i <= kVirtualHosts; ++i) {
        const std::string host = Config::GetString(StringFormat("virtual_host%d", i).ToString(), "");
        const std::string root = Config::GetString(StringFormat("virtual_document%d", i).ToString(), "");
        const std::string page = Config::GetString(StringFormat("virtual_default_page%d", i).ToString(), "index.html");
        if (!host.empty() && !root.empty()) {
            WebConfigure::AddVirtualHost(root, host, page);
        }
    }
}

bool WebManager::Start()
{
    WebConfigure::SetDocumentRoot(Config::GetString("root_document", ""));
    WebConfigure::SetDefaultPage(Config::GetString("web_default_page", "index.html"));
    AddVirtualHosts();
    // The TLS listener needs the TLS socket layer; until it is set up the
    // plain listener serves alone.
    m_tls = false;
    if (!Config::GetString("certificate_file", "").empty()) {
        fwk::Logger::Log(fwk::kLogWarning, "WebManager::Start - TLS is not available, no HTTPS listener");
    }
    TCPSocket::SetChunkSizes(Config::GetInt("max_buffer_size_nossl", 1024), Config::GetInt("max_buffer_size_ssl", 131072));
    RegisterServlets();
    const std::string host = Config::GetString("web_hostname", "");
    const std::string port = Config::GetString("web_port", "80");
    if (!m_plain.Start(host, port, true, false, false)) {
        fwk::Logger::Log(fwk::kLogError, "WebManager::Start - web server not listening on %s:%s", host.c_str(),
                         port.c_str());
        return false;
    }
    fwk::Logger::Log(fwk::kLogInfo, "WebManager::Start - web server listening on %s:%u", host.c_str(),
                     static_cast<unsigned>(m_plain.GetListenPort()));
    return true;
}

void WebManager::Stop()
{
    m_plain.Destroy();
    if (m_tls) {
        m_secure.Destroy();
    }
    WebServer::WaitForChannels(kChannelWaitMs);
}
