#include "admin/system/Check.h"

#include "database/ConfigureTable.h"
#include "database/DomainTable.h"
#include "database/PasswordHash.h"
#include "engine/NativeQPVSocket.h"
#include "engine/SPFRecord.h"
#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StdException.h"
#include "framework/net/DNSSocket.h"
#include "framework/net/SMTPLineWriter.h"
#include "framework/net/TCPSocket.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

namespace {

constexpr const char* kStartButton = "<input type=\"submit\" value=\"Start system check\"/>";

std::string Format(const char* format, const std::string& a, const std::string& b = "", const std::string& c = "")
{
    std::string text = format;
    for (const std::string* value : {&a, &b, &c}) {
        const size_t at = text.find("%s");
        if (at == std::string::npos) {
            break;
        }
        text.replace(at, 2, WebResponse::EscapeHtml(*value));
    }
    return text;
}

}  // namespace

Pointer<WebServlet> Check::Clone()
{
    return MakePointer<Check>();
}

void Check::GetActions(WebRequest& request, WebResponse& /*response*/)
{
    m_count = request.GetParameter("CheckCount", "");
    m_shown = Shown::kChecks;
}

void Check::PostActions(WebRequest& /*request*/, WebResponse& /*response*/)
{
    m_shown = Shown::kWaiting;
}

void Check::FillPage(std::string& page, WebRequest& /*request*/, WebResponse& /*response*/)
{
    if (m_shown == Shown::kWaiting) {
        page = SetTag(page, "StartButton", "");
        page = SetTag(page, "MetaData",
                      "<meta http-equiv=\"refresh\" content=\"1;url=" + m_path +
                          "?CheckCount=1&menu_title=System&menu_selected=Check&token=[$Token]\"/>");
        page = SetTag(page, "WaitMessage", "<h1>Please Wait</h1>");
        FillAllRows(page, "Checking", "None");
        return;
    }
    if (m_shown == Shown::kNothing) {
        return;
    }
    page = SetTag(page, "StartButton", kStartButton);
    if (m_count.empty()) {
        FillAllRows(page, "Not Checked", "None");
    } else if (m_count == "1") {
        DoZARNCheck(page);
        DoMTACheck(page);
        DoVantrelCheck(page);
        DoDomainCheck(page);
        DoAdminAccountCheck(page);
        FillRow(page, 6, "Not Checked", "None");
        DoSPFCheck(page);
    }
}

void Check::FillRow(std::string& page, int row, const std::string& result, const std::string& solution)
{
    page = SetTag(page, "Result" + std::to_string(row), result);
    page = SetTag(page, "Solution" + std::to_string(row), solution);
}

void Check::FillAllRows(std::string& page, const std::string& result, const std::string& solution)
{
    for (int row = 1; row <= kRows; ++row) {
        FillRow(page, row, result, solution);
    }
}

void Check::Guarded(const char* method, const std::function<void()>& gather)
{
    try {
        gather();
    } catch (const StdException& error) {
        fwk::Logger::Log(fwk::kLogError, "Check::%s - StdException - %s", method, error.what());
    } catch (const std::exception& error) {
        fwk::Logger::Log(fwk::kLogError, "Check::%s - exception - %s", method, error.what());
    } catch (...) {
        fwk::Logger::Log(fwk::kLogError, "Unknown error in Check::%s", method);
    }
}

std::string Check::Greeting(const std::string& host, const std::string& port, bool sayQuit)
{
    TCPSocket socket(-1, kConnectTimeoutMs);
    const int lineTimeoutMs = Config::Int(setting::kCheckTimeout);
    std::string line;
    try {
        socket.Connect(host, port, true, kConnectTimeoutMs, false);
        line = socket.ReadLine(lineTimeoutMs);
        if (sayQuit) {
            SMTPLineWriter::WriteCommand(socket, "QUIT", lineTimeoutMs);
        }
    } catch (...) {
        socket.Destroy();
        if (line.empty()) {
            throw;
        }
        return line;
    }
    socket.Destroy();
    return line;
}

void Check::DoZARNCheck(std::string& page)
{
    if (Config::Int(setting::kUseMtaProxy) != 1) {
        FillRow(page, 1, "Passed", "Not using proxy");
        return;
    }
    const std::string host = ConfigureTable::Text(setting::kProxyHostname);
    const std::string port = ConfigureTable::Text(setting::kProxyPort);
    std::string greeting;
    Guarded("DoZARNCheck", [&] { greeting = Greeting(host, port, true); });
    if (greeting.find(" (ZARN)") != std::string::npos) {
        FillRow(page, 1, "Passed",
                port == "25" ? std::string("None")
                             : Format("The check noticed you are running ZARN Proxy on %s port %s, we recommend <br/>you "
                                      "change this to SMTP port 25. Then restart ZARN.",
                                      host, port));
        return;
    }
    if (greeting.empty()) {
        FillRow(page, 1, "Failed",
                Format("The check noticed you are not running ZARN on %s port %s. Possible reason. <br/>Not enough "
                       "privileges binding to this port. Please fix this then restart ZARN",
                       host, port));
        return;
    }
    FillRow(page, 1, "Failed",
            Format("The check noticed you are not running ZARN on %s port %s, and something else <br/>is running on "
                   "this port, Please check Your MTA is not running on port %s. Then restart ZARN.",
                   host, port, port));
}

void Check::DoMTACheck(std::string& page)
{
    if (Config::Int(setting::kUseMtaProxy) != 1) {
        FillRow(page, 2, "Passed", "Not using proxy");
        return;
    }
    const std::string host = ConfigureTable::Text(setting::kMtaHostname);
    const std::string port = ConfigureTable::Text(setting::kMtaPort);
    std::string greeting;
    Guarded("DoMTACheck", [&] { greeting = Greeting(host, port, true); });
    if (greeting.find("220") != std::string::npos) {
        FillRow(page, 2, "Passed", "None");
        return;
    }
    FillRow(page, 2, "Failed", Format("No MTA found on %s port %s. Please fix this then re test", host, port));
}

void Check::DoVantrelCheck(std::string& page)
{
    const std::string host = Config::Text(setting::kQpvUrl);
    const std::string port = Config::Text(setting::kQpvPort);
    // No service configured is no fault: nothing is asked, nothing logged.
    if (host.empty()) {
        FillRow(page, 3, "Not Checked", kCloudNotConfigured);
        return;
    }
    std::string line;
    Guarded("DoVantrelCheck", [&] { line = Greeting(host, port, false); });
    if (!line.empty()) {
        FillRow(page, 3, "Passed", "None");
        return;
    }
    FillRow(page, 3, "Failed",
            Format("Unable to communicate with Vantrel on %s port %s. Possible causes. <br/>Is this port behind a "
                   "firewall? <br/>Can your DNS find Vantrel?<br/>Please fix this then re test",
                   host, port));
}

void Check::DoDomainCheck(std::string& page)
{
    bool found = false;
    Guarded("DoDomainCheck", [&] { found = !DomainTable().Ids().empty(); });
    if (found) {
        FillRow(page, 4, "Passed", "None");
        return;
    }
    FillRow(page, 4, "Failed",
            "No Domains found, at least one domain must be in the system. <br/><a href=\"Domains.srv\" >Click "
            "here</a> to fix this then re test");
}

void Check::DoAdminAccountCheck(std::string& page)
{
    bool isDefault = false;
    Guarded("DoAdminAccountCheck", [&] {
        const std::string stored = ConfigureTable::Text(setting::kAdminPassword);
        // The stored value is a hash: compare by checking the default against it.
        isDefault = !stored.empty() &&
                    PasswordHash::Check(Config::Text(setting::kDefaultPassword), stored) !=
                        PasswordHash::Result::kWrong;
    });
    if (!isDefault) {
        FillRow(page, 5, "Passed", "None");
        return;
    }
    FillRow(page, 5, "Failed",
            "The admin account password is still the default. <br/><a href=\"ChangeSystemPassword.srv\" >Click "
            "here</a> to fix this then re test");
}

void Check::DoSPFCheck(std::string& page)
{
    if (ConfigureTable::Int(setting::kUseSpf) != 1) {
        FillRow(page, 7, "Passed", "Not using SPF");
        return;
    }
    const std::string domain = Config::Text(setting::kSpfTestDomain);
    if (domain.empty()) {
        FillRow(page, 7, "Not Checked", "None");
        return;
    }
    std::vector<std::string> records;
    std::string server;
    Guarded("DoSPFCheck", [&] {
        DNSSocket dns(domain);
        server = dns.GetDNSServer();
        records = dns.GetSPFRecords();
    });
    const std::string where = Format("using nameserver(%s), port(53) lookup(", server) + domain + ")";
    if (records.empty()) {
        FillRow(page, 7, "Failed", "No SPF record found " + where + ". Please fix this then re test");
        return;
    }
    // The row gives the verdict mail gets: two records, or one that breaks
    // the grammar, give no pass.
    if (records.size() > 1) {
        FillRow(page, 7, "Failed",
                std::to_string(records.size()) + " SPF records found " + where +
                    ": mail gets no SPF pass from them. Please fix this then re test");
        return;
    }
    const SPFRecord record(records.front());
    if (!record.IsValid()) {
        FillRow(page, 7, "Failed",
                "The SPF record found " + where + " is not valid (" + WebResponse::EscapeHtml(record.GetError()) +
                    "): mail gets no SPF pass from it. Please fix this then re test");
        return;
    }
    FillRow(page, 7, "Passed", "None");
}
