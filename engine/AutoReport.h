#pragma once
// The error-log report. The service records the time of every orderly stop
// (Destroy) as `shutdown`; at the next start (Create) a recorded time at
// least a day old means the last run may have ended badly, and the last
// lines of today's log go to the maker's report address, with the system's
// version and hardware. The sender named by the last "mail from:" line of
// those lines is noted: the pipeline forwards that sender's next mail to
// the report address once (IsReportedSender).
//
// The report server and both addresses are settings with empty defaults;
// while any of them is empty nothing is reported, noted or forwarded and no
// connection is tried. Lines that could carry credentials (AUTH, passwords)
// are cut before they are mailed.
//
// Thread safety: Create and Destroy run on the service's start-up and
// shutdown thread; IsReportedSender on session threads. The noted sender
// has its own lock.

#include <deque>
#include <string>

class AutoReport {
public:
    static constexpr size_t kTailLines = 300;
    static constexpr int kTimeoutMs = 30000;
    static constexpr const char* kHeloName = "zarn_report";

    AutoReport() = default;
    virtual ~AutoReport() = default;

    virtual void Create();
    // Stores the current local day count as `shutdown`.
    virtual void Destroy();

    // True once for a mail whose sender contains the noted one (any case).
    static bool IsReportedSender(const std::string& sender);
    // False for the versions that take no report (XP, Vista, Windows 7).
    static bool WindowsVersion(const std::string& versionText);

    // The report mail server, its port, and whether it and both addresses
    // are set.
    static std::string GetReportServer();
    static std::string GetReportPort();
    static bool IsReportConfigured();

    // The line as it may be mailed: text after an AUTH command word or the
    // word "password" is replaced by " ...".
    static std::string MaskSecrets(const std::string& line);

    // Builds the report mail of the lines (with the headers of every mail
    // the gateway writes, from and to the report addresses) and notes the
    // last "mail from:" sender among them.
    static std::string BuildReport(double storedDays, const std::string& versionText, const std::string& hardwareText,
                                   const std::deque<std::string>& lines);

private:
    static void NoteSender(const std::string& line);
};
