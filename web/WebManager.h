#pragma once
// Starts and stops the administration web server: reads the web settings
// into the web configuration, registers the pages (RegisterServlets, by the
// derived class), and runs the plain HTTP listener, and the HTTPS listener
// when TLS is set up.
//
// Start and Stop run once each on the service's thread; everything Start
// writes is written before the listeners run.

#include "framework/SettingsTable.h"
#include "web/WebConfigure.h"
#include "web/WebServer.h"

#include <cstdint>
#include <string>

class WebManager {
public:
    static constexpr int kVirtualHosts = setting::kVirtualHost.family;
    static constexpr int kChannelWaitMs = 10000;

    WebManager() = default;
    virtual ~WebManager() = default;

    WebManager(const WebManager&) = delete;
    WebManager& operator=(const WebManager&) = delete;

    // True when the plain listener listens; the log says why when not.
    virtual bool Start();
    virtual void Stop();
    virtual void RegisterServlets() = 0;

    // Why Start answered false: the host, the port and the reason; empty otherwise.
    const std::string& GetListenFailure() const { return m_listenFailure; }
    bool IsTlsOn() const { return m_tls; }
    uint16_t GetPort() const { return m_plain.GetListenPort(); }
    uint16_t GetSecurePort() const { return m_secure.GetListenPort(); }

private:
    void AddVirtualHosts();
    // The server's TLS context from the settings; false without a
    // certificate or when it cannot be used.
    bool SetUpTLS();
    // " - " and the requests under way, for the stop's log; empty for none.
    static std::string Naming();

    bool m_tls = false;
    std::string m_listenFailure;
    WebConfigure m_configure;
    WebServer m_plain;
    WebServer m_secure;
};
