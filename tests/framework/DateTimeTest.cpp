#include "framework/DateTime.h"
#include "framework/RandomString.h"
#include "framework/StringFormat.h"

#include <cmath>
#include <ctime>
#include <gtest/gtest.h>

using fwk::DateTime;

namespace {

struct ParseCase {
    const char* text;
    bool valid;
    double value;  // checked to six decimals when valid
};

}  // namespace

TEST(DateTimeTest, ParsesTheSystemsDateTexts)
{
    const ParseCase cases[] = {
        {"2010-02-03T04:05:06", true, 40212.170208},
        {"2010-02-03 04:05:06", true, 40212.170208},
        {"2010-02-03", true, 40212.0},
        {"2010-02-03 04:05:06 trailing", true, 40212.170208},
        {"1899-12-30", true, 0.0},
        {"1899-12-31", true, 1.0},
        {"1899-12-29 06:00:00", true, -1.25},
        {"2012-02-29", true, 40968.0},
        {"2000-02-29", true, 36585.0},
        {"2010-02-30", false, 0},
        {"1900-02-29", false, 0},
        {"2010-13-01", false, 0},
        {"2010-01-01 24:00:00", false, 0},
        {"2010-01-01 12:60:00", false, 0},
    };
    for (const auto& c : cases) {
        DateTime date;
        EXPECT_EQ(date.Parse(c.text), c.valid) << c.text;
        EXPECT_EQ(date.IsValid(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_NEAR(date.GetValue(), c.value, 0.0000005) << c.text;
        }
    }
}

TEST(DateTimeTest, UnreadableTextResetsValue)
{
    DateTime date(123.0);
    EXPECT_FALSE(date.Parse("10/02/2010"));
    EXPECT_EQ(date.GetValue(), 0.0);
    DateTime other(123.0);
    EXPECT_FALSE(other.Parse("2010-01-01 garbage"));
    EXPECT_EQ(other.GetValue(), 0.0);
}

TEST(DateTimeTest, FormatsAndRoundsToTheNearestSecond)
{
    EXPECT_EQ(DateTime().ToDateTimeString(), "1899-12-30 00:00:00");
    EXPECT_EQ(DateTime(40212.99999999).ToDateTimeString(), "2010-02-04 00:00:00");
    EXPECT_EQ(DateTime(40212.170208).ToDateTimeString(), "2010-02-03 04:05:06");
    EXPECT_EQ(DateTime(-1.25).ToDateTimeString(), "1899-12-29 06:00:00");
    EXPECT_EQ(DateTime(2958466.0).ToDateTimeString(), "Invalid DateTime.");
    EXPECT_EQ(DateTime(-657435.0).ToDateString(), "Invalid DateTime.");
    EXPECT_NE(DateTime(-657434.0).ToDateString(), "Invalid DateTime.");
    EXPECT_EQ(DateTime(2958465.0).ToDateString(), "9999-12-31");
    EXPECT_EQ(DateTime(40212.5).ToHttpString(), "Wed, 03 Feb 2010 12:00:00");
    EXPECT_EQ(DateTime(1.5).ToValueString(), "1.500000");
}

TEST(DateTimeTest, CalendarFieldsIncludeWeekdayAndDayOfYear)
{
    DateTime::Calendar calendar;
    ASSERT_TRUE(DateTime::ToCalendar(0.0, calendar));
    EXPECT_EQ(calendar.dayOfWeek, 7);  // 1899-12-30 was a Saturday
    ASSERT_TRUE(DateTime::ToCalendar(40212.0, calendar));
    EXPECT_EQ(calendar.dayOfWeek, 4);  // Wednesday
    EXPECT_EQ(calendar.dayOfYear, 34);
    ASSERT_TRUE(DateTime::ToCalendar(40968.0 + 306, calendar));  // 2012-12-31
    EXPECT_EQ(calendar.dayOfYear, 366);
}

TEST(DateTimeTest, CalendarRoundTripsEverySecondValueAcrossTheRange)
{
    for (double day = -657433.0; day < 2958465.0; day += 997.0) {
        for (double seconds : {0.0, 1.0, 43199.0, 86399.0}) {
            const double value = day < 0 ? day - seconds / 86400.0 : day + seconds / 86400.0;
            DateTime::Calendar c;
            ASSERT_TRUE(DateTime::ToCalendar(value, c)) << value;
            double back = 0;
            ASSERT_TRUE(DateTime::FromCalendar(back, c.year, c.month, c.day, c.hour, c.minute, c.second, 0));
            EXPECT_NEAR(back, value, 0.5 / 86400.0) << value;
        }
    }
}

TEST(DateTimeTest, NowMatchesTheLocalClock)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char expected[32];
    std::strftime(expected, sizeof(expected), "%Y-%m-%d %H:%M:%S", &local);
    const DateTime date(now);
    EXPECT_TRUE(date.IsValid());
    EXPECT_EQ(date.ToDateTimeString(), expected);
}

TEST(StringFormatTest, FormatsAndCutsLongOutput)
{
    EXPECT_EQ(StringFormat("%s-%d", "abc", 7).ToString(), "abc-7");
    const std::string longText(200000, 'x');
    const std::string formatted = StringFormat("%s", longText.c_str()).ToString();
    EXPECT_EQ(formatted.size(), StringFormat::kMaximumLength);
    EXPECT_EQ(formatted, longText.substr(0, StringFormat::kMaximumLength));
    const std::string medium(1000, 'y');
    EXPECT_EQ(StringFormat("<%s>", medium.c_str()).ToString(), "<" + medium + ">");
}

TEST(RandomStringTest, DrawsFromTheAlphabet)
{
    EXPECT_EQ(RandomString(0, "abc").ToString(), "");
    EXPECT_EQ(RandomString(8, "z").ToString(), "zzzzzzzz");
    const std::string drawn = RandomString(500, "ab").ToString();
    EXPECT_EQ(drawn.size(), 500u);
    EXPECT_EQ(drawn.find_first_not_of("ab"), std::string::npos);
    EXPECT_NE(drawn.find('a'), std::string::npos);
    EXPECT_NE(drawn.find('b'), std::string::npos);
}
