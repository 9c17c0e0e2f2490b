#include "tests/web/WebServerFixture.h"

#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/ThreadedObject.h"
#include "web/WebDynamicContentHandler.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"
#include "web/WebServlet.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/HangGuardTimeouts.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <stdexcept>

namespace testsupport {

namespace {

// Echoes what it was given, and counts the requests of its session (which
// it makes when the request has none).
class TestServlet : public WebServlet {
public:
    Pointer<WebServlet> Clone() override { return MakePointer<TestServlet>(); }

protected:
    void OnGet() override { Answer("GET"); }
    void OnPost() override { Answer("POST"); }

private:
    void Answer(const std::string& method)
    {
        // Counting keeps something: the page asks for a session.
        if (m_request->EnsureSession()) {
            SetSessionId(m_request->GetSessionId());
        }
        const int count = std::stoi(GetSessionValue("Count", "0")) + 1;
        SetSessionValue("count", std::to_string(count));
        const std::string page = "<p>" + method + " x=[$X] a=[$A] count=[$Count] session=[$Session]</p>[$Unfilled]";
        std::string filled = SetTag(page, "X", m_request->GetParameter("x", ""));
        filled = SetTag(filled, "A", m_request->GetParameter("a", ""));
        filled = SetTag(filled, "Count", std::to_string(count));
        filled = SetTag(filled, "Session", GetSessionId());
        m_response->Send(filled, true);
    }
};

class FailingServlet : public WebServlet {
public:
    Pointer<WebServlet> Clone() override { return MakePointer<FailingServlet>(); }

protected:
    void OnGet() override { throw std::runtime_error("the table is gone"); }
};

// Answers, and shortens the read time-out of the requests that follow: the
// request it answers was read under the long one, so no client has to beat
// the short one to be served.
class ShortTimeoutServlet : public WebServlet {
public:
    Pointer<WebServlet> Clone() override { return {}; }  // the prototype serves

protected:
    void OnGet() override
    {
        Config::Set("webrequest_timeout", std::to_string(WebServerFixture::kShortTimeoutMs));
        m_response->Send("shortened", true);
    }
};

// Answers with a fixed text.
class NamedServlet : public WebServlet {
public:
    explicit NamedServlet(std::string text) : m_text(std::move(text)) {}
    Pointer<WebServlet> Clone() override { return {}; }  // the prototype serves

protected:
    void OnGet() override { m_response->Send(m_text, true); }

private:
    std::string m_text;
};

}  // namespace

void WebServerFixture::SetUp()
{
    fwk::Logger::SetSettings(m_dir.Path(), 1, true, true);
    // Only a hang runs into them; a test of a time-out sets a short one.
    testsupport::SetHangGuardTimeouts();
    Config::Set("webrequest_timeout", std::to_string(kGuardTimeoutMs));
    Config::Set("use_setup_wizard", "0");
    // Settings live as long as the process: what one test changed must not
    // reach the next (a repeated run, or one process for many tests).
    for (const SettingDef* row : {&setting::kMaxWebChannel, &setting::kWebThreadPoolMax, &setting::kUseRemoteAction,
                                  &setting::kWebrequestMaxContentLength}) {
        Config::Set(std::string(row->name), std::string(row->value));
    }
    m_root = m_dir.Path() + "root/";
    std::filesystem::create_directories(m_root + "images");
    WriteWebFile("index.html", "<h1>Home</h1>");
    WriteWebFile("style.css", "body { color: #222; }");
    WriteWebFile("images/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
    WriteWebFile("LOGO.PNG", "upper");
    WriteWebFile("Login.tmpl", "<form>[$User]</form>");
    std::ofstream(m_dir.Path() + "secret.html") << "TOP SECRET";
    WebConfigure::SetDocumentRoot(m_root);

    // The handler table keeps its first entry for the process, so the
    // handler lives as long; each test's pages are registered the same way.
    static ZarnWebDynamicContentHandler servlets;
    WebConfigure::AddContentHandler("srv", &servlets);
    WebDynamicContentHandler::AddServlet("/Test.srv", MakePointer<TestServlet>());
    WebDynamicContentHandler::AddServlet("/Fail.srv", MakePointer<FailingServlet>());
    WebDynamicContentHandler::AddServlet("/ShortTimeout.srv", MakePointer<ShortTimeoutServlet>());
    WebDynamicContentHandler::AddServlet("/SetupStart.srv", MakePointer<NamedServlet>("wizard start"));
    WebDynamicContentHandler::AddServlet("/SetupAdmin.srv", MakePointer<NamedServlet>("wizard administrator"));

    m_server = std::make_unique<WebServer>();
    ASSERT_TRUE(m_server->Start("127.0.0.1", "0", true, false, false));
}

void WebServerFixture::TearDown()
{
    m_server->Destroy();
    EXPECT_TRUE(WebServer::WaitForChannels(testsupport::kHangGuardMs)) << "channel threads still running";
    // A channel counts itself gone as its object goes; its thread runs on
    // a little, and must be done before the test process may end.
    EXPECT_TRUE(ThreadedObject::WaitForAutoDeleteThreads(testsupport::kHangGuard)) << "channel threads still ending";
    m_server.reset();
    fwk::Logger::SetSettings("", 1, true, true);
}

HttpAnswer WebServerFixture::Get(const std::string& path, const std::string& headers)
{
    HttpTestClient client(Port());
    return client.Exchange("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
}

void WebServerFixture::WriteWebFile(const std::string& name, const std::string& content) const
{
    std::ofstream(m_root + name, std::ios::binary) << content;
}

}  // namespace testsupport
