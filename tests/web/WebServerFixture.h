#pragma once
// A web server on 127.0.0.1 (a port the system picks) over a web root in a
// temporary folder, with test pages registered under /Test.srv, /Fail.srv
// and the wizard's /SetupStart.srv and /SetupAdmin.srv. Requests are read
// under a time-out only a hang reaches; /ShortTimeout.srv answers and sets
// kShortTimeoutMs for the requests after it.

#include "tests/support/BoundedWait.h"
#include "tests/support/TempDir.h"
#include "tests/web/HttpTestClient.h"
#include "web/WebConfigure.h"
#include "web/WebServer.h"
#include "web/ZarnWebDynamicContentHandler.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace testsupport {

class WebServerFixture : public testing::Test {
public:
    static constexpr int kGuardTimeoutMs = testsupport::kHangGuardMs;
    static constexpr int kShortTimeoutMs = 300;

protected:
    void SetUp() override;
    void TearDown() override;

    uint16_t Port() const { return m_server->GetListenPort(); }
    HttpAnswer Get(const std::string& path, const std::string& headers = "");
    void WriteWebFile(const std::string& name, const std::string& content) const;

    TempDir m_dir;
    std::string m_root;

private:
    WebConfigure m_configure;
    std::unique_ptr<WebServer> m_server;
};

}  // namespace testsupport
