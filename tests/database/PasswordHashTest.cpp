#include "database/PasswordHash.h"
#include "framework/Config.h"

#include <gtest/gtest.h>

using Result = PasswordHash::Result;

TEST(PasswordHashTest, HashesVerifyOnlyTheirOwnPasswordAndAreSalted)
{
    const std::string stored = PasswordHash::Hash("correct horse");
    EXPECT_TRUE(PasswordHash::IsHashed(stored));
    const std::string prefix = "pbkdf2-sha256$" + std::to_string(PasswordHash::Iterations()) + "$";
    EXPECT_EQ(stored.rfind(prefix, 0), 0u) << stored;
    EXPECT_EQ(stored.find("correct horse"), std::string::npos);
    EXPECT_EQ(PasswordHash::Check("correct horse", stored), Result::kRight);
    EXPECT_EQ(PasswordHash::Check("correct horsE", stored), Result::kWrong);
    EXPECT_EQ(PasswordHash::Check("", stored), Result::kWrong);
    EXPECT_NE(PasswordHash::Hash("correct horse"), stored) << "each hash has its own salt";
}

TEST(PasswordHashTest, IterationsComeFromTheSettingWithinBounds)
{
    const struct {
        const char* value;
        int iterations;
    } cases[] = {
        {"", PasswordHash::kIterations},
        {"many", PasswordHash::kIterations},
        {"2000", 2000},
        {"1000", PasswordHash::kMinimumIterations},
        {"10000000", PasswordHash::kMaximumIterations},
        // Outside the bounds, as a typing error would be: the default.
        {"999", PasswordHash::kIterations},
        {"-5", PasswordHash::kIterations},
        {"2000000000", PasswordHash::kIterations},
        {"4294968296", PasswordHash::kIterations},
    };
    for (const auto& c : cases) {
        Config::Set(PasswordHash::kIterationsSetting, c.value);
        EXPECT_EQ(PasswordHash::Iterations(), c.iterations) << '"' << c.value << '"';
    }
    EXPECT_EQ(PasswordHash::kIterations, 600000);

    Config::Set(PasswordHash::kIterationsSetting, "1500");
    const std::string stored = PasswordHash::Hash("pw");
    EXPECT_EQ(stored.rfind("pbkdf2-sha256$1500$", 0), 0u) << stored;
    Config::Set(PasswordHash::kIterationsSetting, "1000");
    EXPECT_EQ(PasswordHash::Check("pw", stored), Result::kRight) << "a stored hash keeps its own count";
}

TEST(PasswordHashTest, KeyIsPbkdf2HmacSha256)
{
    // RFC 7914 section 11: P = "passwd", S = "salt", c = 1, first 32 bytes.
    const std::string stored = "pbkdf2-sha256$1$c2FsdA==$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw=";
    EXPECT_EQ(PasswordHash::Check("passwd", stored), Result::kRight);
    EXPECT_EQ(PasswordHash::Check("passwe", stored), Result::kWrong);
}

TEST(PasswordHashTest, ClearValuesMatchOnceSoTheCallerCanRehash)
{
    EXPECT_FALSE(PasswordHash::IsHashed("quinzelt"));
    EXPECT_EQ(PasswordHash::Check("quinzelt", "quinzelt"), Result::kRightStoredInClear);
    EXPECT_EQ(PasswordHash::Check("quinzel", "quinzelt"), Result::kWrong);
    EXPECT_EQ(PasswordHash::Check("quinzelt ", "quinzelt"), Result::kWrong);
    EXPECT_EQ(PasswordHash::Check(std::string("a\0b", 3), std::string("a\0c", 3)), Result::kWrong);
}

TEST(PasswordHashTest, EmptyOrMalformedStoredValuesNeverMatch)
{
    const char* const malformed[] = {
        "",
        "pbkdf2-sha256$",
        "pbkdf2-sha256$1$c2FsdA==",
        "pbkdf2-sha256$0$c2FsdA==$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw=",
        "pbkdf2-sha256$-1$c2FsdA==$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw=",
        "pbkdf2-sha256$x$c2FsdA==$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw=",
        "pbkdf2-sha256$99999999999$c2FsdA==$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw=",
        "pbkdf2-sha256$1$$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw=",
        "pbkdf2-sha256$1$c2FsdA==$VawEblbj",
        "pbkdf2-sha256$1$c2FsdA==$VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLw=$extra",
    };
    for (const char* stored : malformed) {
        EXPECT_EQ(PasswordHash::Check("passwd", stored), Result::kWrong) << '"' << stored << '"';
        EXPECT_EQ(PasswordHash::Check("", stored), Result::kWrong) << '"' << stored << '"';
    }
}

// What a check against a stored value costs, and whether a right password's
// value is made again: a value in clear, or a hash at another count than a
// new one gets.
TEST(PasswordHashTest, TheCostOfAStoredValueAndWhetherItIsMadeAgain)
{
    Config::Set(PasswordHash::kIterationsSetting, "1500");
    const std::string current = PasswordHash::Hash("pw");
    Config::Set(PasswordHash::kIterationsSetting, "1000");
    const std::string older = PasswordHash::Hash("pw");
    Config::Set(PasswordHash::kIterationsSetting, "1500");
    const struct {
        std::string stored;
        int cost;
        bool again;
    } cases[] = {
        {current, 1500, false},
        {older, 1000, true},
        {"quinzelt", 0, true},
        {"pbkdf2-sha256$1$c2FsdA==$VawEblbj", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(PasswordHash::CostOf(c.stored), c.cost);
        EXPECT_EQ(PasswordHash::NeedsRehash(c.stored), c.again);
        const uint64_t before = PasswordHash::IterationsSpent();
        (void)PasswordHash::Check("wrong", c.stored);
        EXPECT_EQ(PasswordHash::IterationsSpent() - before, static_cast<uint64_t>(c.cost)) << "a check costs its count";
    }
    const uint64_t before = PasswordHash::IterationsSpent();
    PasswordHash::Spend(700);
    PasswordHash::Spend(0);
    PasswordHash::Spend(-5);
    EXPECT_EQ(PasswordHash::IterationsSpent() - before, 700u);
}
