#include "mail/OriginHeaders.h"

#include "framework/Clock.h"
#include "framework/RandomString.h"
#include "framework/StringUtils.h"
#include "mail/MimeEntity.h"

#include <array>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kHexDigits = "0123456789abcdef";
constexpr size_t kRandomDigits = 16;
constexpr size_t kHostNameLength = 256;
constexpr const char* kNoHostName = "localhost";

bool IsHostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

OriginHeaders::Fields OriginHeaders::For(const std::string& from, const std::string& to)
{
    return {{"Date", Date(fwk::Clock::Get().WallSeconds())},
            {"Message-ID", MessageId(HostName())},
            {"From", WithoutLineBreaks(from)},
            {"To", WithoutLineBreaks(to)}};
}

std::string OriginHeaders::Lines(const std::string& from, const std::string& to)
{
    std::string lines;
    for (const auto& [name, value] : For(from, to)) {
        lines += name + ": " + value + "\r\n";
    }
    return lines;
}

void OriginHeaders::Apply(MimeEntity& mail, const std::string& from, const std::string& to)
{
    for (const auto& [name, value] : For(from, to)) {
        mail.SetHeader(name, value);
    }
}

std::string OriginHeaders::Date(std::time_t when)
{
    std::tm utc{};
    gmtime_r(&when, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays.at(static_cast<size_t>(utc.tm_wday)),
                  utc.tm_mday, kMonths.at(static_cast<size_t>(utc.tm_mon)), utc.tm_year + 1900, utc.tm_hour,
                  utc.tm_min, utc.tm_sec);
    return text;
}

std::string OriginHeaders::MessageId(const std::string& host)
{
    const std::time_t now = fwk::Clock::Get().WallSeconds();
    std::tm utc{};
    gmtime_r(&now, &utc);
    // Digits only: no locale changes them.
    char stamp[32];
    const size_t length = std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &utc);
    return "<" + std::string(stamp, length) + "." + RandomString(kRandomDigits, kHexDigits).ToString() + "@" + host + ">";
}

std::string OriginHeaders::HostName()
{
    char name[kHostNameLength] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return kNoHostName;
    }
    const std::string host(name);
    // The id's right side must be a plain domain: no blanks, brackets or "@".
    for (const char c : host) {
        if (!IsHostCharacter(c)) {
            return kNoHostName;
        }
    }
    return host.empty() ? kNoHostName : host;
}
