#pragma once
// A point in time as an OLE Automation date: days since 1899-12-30 00:00
// local time, the fraction being the time of day. Differences and age limits
// are computed on the day counts (1.0 is one day). A value type.

#include <ctime>
#include <string>

namespace fwk {

class DateTime {
public:
    static constexpr double kMinimumValue = -657434.0;  // 0100-01-01
    static constexpr double kMaximumValue = 2958465.0;  // 9999-12-31
    static constexpr double kSecondsPerDay = 86400.0;

    struct Calendar {
        int year = 0;
        int month = 0;      // 1-12
        int day = 0;        // 1-31
        int hour = 0;
        int minute = 0;
        int second = 0;
        int dayOfWeek = 0;  // 1-7, Sunday = 1
        int dayOfYear = 0;  // 1-366
    };

    DateTime() = default;
    explicit DateTime(double value) : m_value(value), m_valid(true) {}
    // From seconds since 1970 UTC, converted to local time.
    explicit DateTime(std::time_t time);
    virtual ~DateTime() = default;

    // The process's clock (Clock) in local time.
    static DateTime Now();

    // Reads "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M:%S" or "%Y-%m-%d"; trailing
    // text is ignored. Sets the valid flag and answers it.
    bool Parse(const std::string& text);

    double GetValue() const { return m_value; }
    bool IsValid() const { return m_valid; }

    // strftime into 128 bytes; "Invalid DateTime." outside the calendar range.
    std::string Format(const char* format) const;
    std::string ToDateTimeString() const { return Format("%Y-%m-%d %H:%M:%S"); }
    std::string ToDateString() const { return Format("%Y-%m-%d"); }
    std::string ToHttpString() const { return Format("%a, %d %b %Y %X"); }
    std::string ToValueString() const;

    static bool ToCalendar(double value, Calendar& out);
    static bool FromCalendar(double& value, int year, int month, int day, int hour, int minute,
                             int second, int milliseconds);

private:
    bool SetFromTime(std::time_t time);

    double m_value = 0.0;
    bool m_valid = false;
};

}  // namespace fwk
