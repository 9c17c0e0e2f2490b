#include "web/WebManager.h"

#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/StringFormat.h"
#include "framework/StdException.h"
#include "framework/net/SSLTCPSocket.h"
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
    m_tls = SetUpTLS();
    TCPSocket::SetChunkSizes(Config::GetInt("max_buffer_size_nossl", TCPSocket::kDefaultPlainChunkSize),
                             Config::GetInt("max_buffer_size_ssl", TCPSocket::kDefaultTLSChunkSize));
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
    if (m_tls) {
        const std::string securePort = Config::GetString("web_port_ssl", "443");
        const bool waitWhenFull = Config::GetInt("web_use_max_channel", 0) == 1;
        if (!m_secure.Start(host, securePort, true, waitWhenFull, true)) {
            fwk::Logger::Log(fwk::kLogError, "WebManager::Start - HTTPS not listening on %s:%s", host.c_str(),
                             securePort.c_str());
        }
    }
    return true;
}

bool WebManager::SetUpTLS()
{
    SSLTCPSocket::SetCertificateFile(Config::GetString("certificate_file", ""));
    SSLTCPSocket::SetPrivateKeyFile(Config::GetString("private_key_file", ""));
    SSLTCPSocket::SetKeyPassword(Config::GetString("key_password", ""));
    SSLTCPSocket::SetCAList(Config::GetString("ca_list", ""));
    SSLTCPSocket::SetDHFile(Config::GetString("dh_file", ""));
    try {
        return SSLTCPSocket::InitialiseSSL(true);
    } catch (const StdException& e) {
        // No HTTPS then; the plain listener still serves.
        fwk::Logger::Log(fwk::kLogError, "WebManager::Start - TLS not set up - %s", e.what());
        return false;
    }
}

void WebManager::Stop()
{
    m_plain.Destroy();
    if (m_tls) {
        m_secure.Destroy();
    }
    WebServer::WaitForChannels(kChannelWaitMs);
}
