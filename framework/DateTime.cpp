/*
 * Converts between calendar fields and a signed day count whose fraction is the time of day. Parse
 * and SetFromTime feed FromCalendar, which checks the fields and builds the value; Format goes
 * back through ToCalendar and hands the parts to strftime. Both directions share the integer day
 * arithmetic of DaysFromCivil and CivilFromDays, and both must treat values below zero alike.
 */
#include "framework/DateTime.h"

#include "framework/Clock.h"

#include <cmath>
#include <cstdio>

namespace fwk {
namespace {

constexpr size_t kFormatBufferSize = 128;
constexpr const char* kInvalidText = "Invalid DateTime.";
constexpr long kDaysFromCivilEpochTo18991230 = -25569;  // 1899-12-30 relative to 1970-01-01

bool IsLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// month must be 1 to 12, since it indexes the table; FromCalendar checks it before calling.
int DaysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (valid for any year).
long DaysFromCivil(long year, unsigned month, unsigned day)
{
    // Counts years from March, so a leap day falls at the end of its year and shifts no later
    // month. 1970-01-01 becomes year 1969, day 306: era 4 and day 135080 of it, 584388 + 135080 -
    // 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long>(dayOfEra) - 719468;
}

// The inverse of DaysFromCivil, through the same 400-year eras of 146097 days and years starting
// in March.
void CivilFromDays(long days, int& year, int& month, int& day)
{
    days += 719468;
    const long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days before dividing, so the last day of a leap year stays in its year:
    // day 146096 gives (146096 - 100 + 4 - 1) / 365 = 399, not 400.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = static_cast<int>(static_cast<long>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

DateTime::DateTime(std::time_t time)
{
    m_valid = SetFromTime(time);
}

DateTime DateTime::Now()
{
    return DateTime(Clock::Get().WallSeconds());
}

bool DateTime::SetFromTime(std::time_t time)
{
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) {
        return false;
    }
    // The tm fields count years from 1900 and months from 0.
    return FromCalendar(m_value, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                        local.tm_min, local.tm_sec, 0);
}

bool DateTime::Parse(const std::string& text)
{
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    const char* raw = text.c_str();
    // A text with a T that does not match in full falls through to the forms below:
    // "2024-01-05T09" has no blank, so it is read as the date alone.
    if (text.find('T') != std::string::npos &&
        std::sscanf(raw, "%4u-%2u-%2uT%2u:%2u:%2u", &year, &month, &day, &hour, &minute, &second) == 6) {
        m_valid = FromCalendar(m_value, static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                               static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second), 0);
        return m_valid;
    }
    if (text.find(' ') != std::string::npos) {
        if (std::sscanf(raw, "%4u-%2u-%2u %2u:%2u:%2u", &year, &month, &day, &hour, &minute, &second) != 6) {
            m_value = 0.0;
            m_valid = false;
            return false;
        }
    } else {
        if (std::sscanf(raw, "%4u-%2u-%2u", &year, &month, &day) != 3) {
            m_value = 0.0;
            m_valid = false;
            return false;
        }
        // The failed scan above may have filled some of these; a date alone means midnight.
        hour = minute = second = 0;
    }
    m_valid = FromCalendar(m_value, static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                           static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second), 0);
    return m_valid;
}

// Leaves value untouched when it answers false.
bool DateTime::FromCalendar(double& value, int year, int month, int day, int hour, int minute, int second,
                            int milliseconds)
{
    if (year > 9999 || month < 1 || month > 12) {
        return false;
    }
    if (day < 1 || day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
        return false;
    }
    // Subtracting the negative offset moves the origin to 1899-12-30: 1970-01-01 is day 25569.
    const double dayNumber =
        static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                            kDaysFromCivilEpochTo18991230);
    double fraction = (hour * 3600.0 + minute * 60.0 + second) / kSecondsPerDay;
    if (milliseconds > 0) {
        fraction += milliseconds / 1000.0 / kSecondsPerDay;
    }
    // The fraction counts away from zero on both sides: 06:00 on 1899-12-29 is -1.25, not -0.75.
    // ToCalendar undoes this with trunc and fabs.
    value = dayNumber < 0 ? dayNumber - fraction : dayNumber + fraction;
    return true;
}

bool DateTime::ToCalendar(double value, Calendar& out)
{
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(value <= kMaximumValue && value >= kMinimumValue)) {
        return false;
    }
    const double halfSecond = 0.5 / kSecondsPerDay;
    // Rounds to the nearest second, since a fraction such as 1/86400 is not exact and truncation
    // could show one second less. The sign follows the value because the time of day grows away
    // from zero.
    value += value >= 0 ? halfSecond : -halfSecond;

    const double whole = std::trunc(value);
    const long dayNumber = static_cast<long>(whole);
    CivilFromDays(dayNumber + kDaysFromCivilEpochTo18991230, out.year, out.month, out.day);
    out.dayOfYear = static_cast<int>(DaysFromCivil(out.year, static_cast<unsigned>(out.month),
                                                   static_cast<unsigned>(out.day)) -
                                     DaysFromCivil(out.year, 1, 1)) + 1;
    // 1899-12-30 was a Saturday (7).
    const long weekday = ((dayNumber % 7) + 7) % 7;
    // Day 0 gives (0 + 6) % 7 + 1 = 7, Saturday; day 1 gives 1, Sunday.
    out.dayOfWeek = static_cast<int>((weekday + 6) % 7) + 1;

    long seconds = static_cast<long>(std::fabs(value - whole) * kSecondsPerDay);
    // Keeps the hour at 23 or less should the product round up to a whole day.
    if (seconds >= static_cast<long>(kSecondsPerDay)) {
        seconds = static_cast<long>(kSecondsPerDay) - 1;
    }
    out.hour = static_cast<int>(seconds / 3600);
    out.minute = static_cast<int>((seconds / 60) % 60);
    out.second = static_cast<int>(seconds % 60);
    return true;
}

std::string DateTime::Format(const char* format) const
{
    Calendar calendar;
    if (!ToCalendar(m_value, calendar)) {
        return kInvalidText;
    }
    std::tm parts{};
    parts.tm_year = calendar.year - 1900;
    parts.tm_mon = calendar.month - 1;
    parts.tm_mday = calendar.day;
    parts.tm_hour = calendar.hour;
    parts.tm_min = calendar.minute;
    parts.tm_sec = calendar.second;
    parts.tm_wday = calendar.dayOfWeek - 1;
    parts.tm_yday = calendar.dayOfYear - 1;
    parts.tm_isdst = 0;

    char buffer[kFormatBufferSize];
    // strftime answers 0 when the text and its terminator do not fit, which makes the result an
    // empty string.
    const size_t length = std::strftime(buffer, sizeof(buffer), format, &parts);
    return std::string(buffer, length);
}

std::string DateTime::ToValueString() const
{
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%f", m_value);
    return buffer;
}

}  // namespace fwk
