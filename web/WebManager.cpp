#include "web/WebManager.h"

#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StdException.h"
#include "framework/net/SSLTCPSocket.h"
#include "framework/net/TCPSocket.h"
#include "web/PageWork.h"
#include "web/WebChannel.h"

void WebManager::AddVirtualHosts()
{
    for (int i = 1; i <= kVirtualHosts; ++i) {
        const std::string host = Config::Numbered(setting::kVirtualHost, i);
        const std::string root = Config::Numbered(setting::kVirtualDocument, i);
        const std::string page = Config::Numbered(setting::kVirtualDefaultPage, i);
        if (!host.empty() && !root.empty()) {
            WebConfigure::AddVirtualHost(root, host, page);
        }
    }
}

bool WebManager::Start()
{
    WebConfigure::SetDocumentRoot(Config::Text(setting::kRootDocument));
    // The plain web server's own page; the service names its own after this.
    WebConfigure::SetDefaultPage(Config::Shown(setting::kWebDefaultPage));
    AddVirtualHosts();
    m_tls = SetUpTLS();
    TCPSocket::SetChunkSizes(Config::Int(setting::kMaxBufferSizeNossl), Config::Int(setting::kMaxBufferSizeSsl));
    RegisterServlets();
    const std::string host = Config::Text(setting::kFileWebHostname);
    const std::string port = Config::Text(setting::kFileWebPort);
    if (!m_plain.Start(host, port, true, false, false)) {
        std::string reason = m_plain.GetListenFailure();
        if (reason.empty()) {
            reason = "not listening in time";
        }
        m_listenFailure = "web server cannot listen on " + (host.empty() ? std::string("*") : host) + ":" + port +
                          " - " + reason;
        fwk::Logger::Log(fwk::kLogError, "WebManager::Start - %s", m_listenFailure.c_str());
        return false;
    }
    fwk::Logger::Log(fwk::kLogInfo, "WebManager::Start - web server listening on %s:%u", host.c_str(),
                     static_cast<unsigned>(m_plain.GetListenPort()));
    if (m_tls) {
        const std::string securePort = Config::Text(setting::kWebPortSsl);
        const bool waitWhenFull = Config::Flag(setting::kWebUseMaxChannel);
        if (!m_secure.Start(host, securePort, true, waitWhenFull, true)) {
            fwk::Logger::Log(fwk::kLogError, "WebManager::Start - HTTPS not listening on %s:%s", host.c_str(),
                             securePort.c_str());
        }
    }
    return true;
}

bool WebManager::SetUpTLS()
{
    SSLTCPSocket::SetCertificateFile(Config::Text(setting::kCertificateFile));
    SSLTCPSocket::SetPrivateKeyFile(Config::Text(setting::kPrivateKeyFile));
    SSLTCPSocket::SetKeyPassword(Config::Text(setting::kKeyPassword));
    SSLTCPSocket::SetCAList(Config::Text(setting::kCaList));
    SSLTCPSocket::SetDHFile(Config::Text(setting::kDhFile));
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
    // Connections waiting for a handshake or a request end at once; a
    // request under way is answered first.
    m_plain.Destroy();
    if (m_tls) {
        m_secure.Destroy();
    }
    const int live = WebChannel::GetLiveCount();
    if (live <= 0) {
        return;
    }
    fwk::Logger::Log(fwk::kLogInfo, "Waiting for %d web connections to end....%s", live, Naming().c_str());
    if (WebServer::WaitForChannels(kChannelWaitMs)) {
        return;
    }
    // A client that does not read its answer, or sends a body slowly, must
    // not hold the stop, nor a page whose work runs long: their connections
    // end now, and their work at its next step.
    fwk::Logger::Log(fwk::kLogWarning,
                     "Shutdown WebManager - %d web connections still running after %d ms: their connections are "
                     "closed%s",
                     WebChannel::GetLiveCount(), kChannelWaitMs, Naming().c_str());
    WebChannel::CutAll();
}

std::string WebManager::Naming()
{
    const std::string requests = PageWork::Describe();
    return requests.empty() ? "" : " - " + requests;
}
