#include "engine/AutoReport.h"

#include "database/ConfigureTable.h"
#include "database/ZarnDatabase.h"
#include "framework/Config.h"
#include "framework/DateTime.h"
#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/SystemInfo.h"
#include "framework/Tail.h"
#include "framework/Trim.h"
#include "framework/net/SMTPSocket.h"
#include "framework/net/SMTPSocketException.h"
#include "mail/OriginHeaders.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr const char* kMailFrom = "mail from:";
constexpr const char* kSenderTrim = " <>";
constexpr const char* kMasked = " ...";
constexpr const char* kAuthWord = "auth";
constexpr const char* kAuthFollowers = " =\t";
constexpr const char* kPasswordWord = "password";
constexpr double kReportAfterDays = 1.0;
constexpr std::array<const char*, 3> kNoReportVersions = {"XP", "Vista", "Windows 7"};

struct ReportedSender {
    std::mutex lock;
    std::string address;  // lower case; empty when none is noted
};

ReportedSender& Noted()
{
    static ReportedSender noted;
    return noted;
}

// The end of the first occurrence of word (lower case) in the lower-cased
// line that starts a word and is followed by one of the given characters,
// or npos.
size_t WordEnd(const std::string& lower, const std::string& word, const char* followers)
{
    size_t position = lower.find(word);
    while (position != std::string::npos) {
        const size_t end = position + word.size();
        const bool startsWord = position == 0 || std::isalnum(static_cast<unsigned char>(lower[position - 1])) == 0;
        const bool followed = end < lower.size() && std::strchr(followers, lower[end]) != nullptr;
        if (startsWord && followed) {
            return end;
        }
        position = lower.find(word, position + 1);
    }
    return std::string::npos;
}

double ParseDayCount(const std::string& text)
{
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace

std::string AutoReport::GetReportServer()
{
    return Config::Text(setting::kAutoReportServer);
}

std::string AutoReport::GetReportPort()
{
    return Config::Text(setting::kAutoReportPort);
}

bool AutoReport::IsReportConfigured()
{
    return !GetReportServer().empty() && !Config::Text(setting::kAutoReportFromEmail).empty() &&
           !Config::Text(setting::kAutoReportToEmail).empty();
}

void AutoReport::Create()
{
    if (ConfigureTable::Int(setting::kUseAutoReport) != 1 || !IsReportConfigured()) {
        return;
    }
    try {
        const std::string stored = ConfigureTable::Text(setting::kShutdown);
        if (stored == "0") {
            Destroy();
            return;
        }
        const double storedDays = ParseDayCount(stored);
        const double currentDays = fwk::DateTime::Now().GetValue();
        fwk::Logger::Log(fwk::kLogInfo, "ShutdownTime::%f, CurrentTime::%f, Clock::%f", storedDays, currentDays,
                         currentDays - storedDays);
        if (currentDays - storedDays < kReportAfterDays) {
            return;
        }
        // More detail for the next report, until the settings pages apply
        // the configured level again.
        fwk::Logger::SetMinimumLevel(fwk::kLogDebug);
        const Tail tail(fwk::LogFile::GetFileName(), kTailLines);
        if (tail.GetLines().empty()) {
            return;
        }
        std::string version;
        const bool haveVersion = GetWindowsVersionText(version);
        if (haveVersion && !WindowsVersion(version)) {
            return;
        }
        std::string hardware;
        GetHardwareInfoText(hardware);
        const std::string report = BuildReport(storedDays, haveVersion ? version : "", hardware, tail.GetLines());

        SMTPSocket socket(0, kTimeoutMs);
        socket.Connect(GetReportServer(), GetReportPort(), kHeloName, true);
        socket.SendMail(Config::Text(setting::kAutoReportFromEmail), Config::Text(setting::kAutoReportToEmail), report);
        Destroy();
    } catch (const SMTPSocketException& e) {
        fwk::Logger::Log(fwk::kLogError, "AutoReport::Create - %s", e.what());
    } catch (...) {
        fwk::Logger::Log(fwk::kLogError, "AutoReport::Create - failed");
    }
}

void AutoReport::Destroy()
{
    // A start that failed before the database opened has no time to keep.
    if (ZarnDatabase::GetDatabasePath().empty()) {
        return;
    }
    bool stored = false;
    try {
        stored = ConfigureTable().Update(setting::kShutdown, fwk::DateTime::Now().ToValueString());
    } catch (...) {
        stored = false;
    }
    if (!stored) {
        fwk::Logger::Log(fwk::kLogError, "AutoReport::Destroy - failed to log time in database");
    }
}

std::string AutoReport::BuildReport(double storedDays, const std::string& versionText,
                                    const std::string& hardwareText, const std::deque<std::string>& lines)
{
    std::string report = OriginHeaders::Lines(Config::Text(setting::kAutoReportFromEmail),
                                              Config::Text(setting::kAutoReportToEmail)) +
                         "Subject: ZARN error logs." + StringFormat(" id(%f)", storedDays).ToString() + kLineEnd +
                         kLineEnd;
    report += versionText;
    report += hardwareText;
    for (const std::string& line : lines) {
        report += MaskSecrets(line) + kLineEnd;
        NoteSender(line);
    }
    return report;
}

void AutoReport::NoteSender(const std::string& line)
{
    if (ToLower(line).find(kMailFrom) == std::string::npos) {
        return;
    }
    const size_t open = line.find('<');
    const size_t close = line.find('>');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return;
    }
    const std::string between = line.substr(open + 1, close - open - 1);
    ReportedSender& noted = Noted();
    std::lock_guard<std::mutex> lock(noted.lock);
    noted.address = ToLower(Trim(between, kSenderTrim).ToString());
}

bool AutoReport::IsReportedSender(const std::string& sender)
{
    if (sender.empty()) {
        return false;
    }
    ReportedSender& noted = Noted();
    std::lock_guard<std::mutex> lock(noted.lock);
    if (noted.address.empty() || ToLower(sender).find(noted.address) == std::string::npos) {
        return false;
    }
    noted.address.clear();
    return true;
}

bool AutoReport::WindowsVersion(const std::string& versionText)
{
    for (const char* name : kNoReportVersions) {
        if (versionText.find(name) != std::string::npos) {
            return false;
        }
    }
    return true;
}

std::string AutoReport::MaskSecrets(const std::string& line)
{
    const std::string lower = ToLower(line);
    size_t cut = WordEnd(lower, kAuthWord, kAuthFollowers);
    const size_t password = lower.find(kPasswordWord);
    if (password != std::string::npos && (cut == std::string::npos || password < cut)) {
        cut = password + std::strlen(kPasswordWord);
    }
    if (cut == std::string::npos) {
        return line;
    }
    return line.substr(0, cut) + kMasked;
}
