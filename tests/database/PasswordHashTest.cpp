#include "database/PasswordHash.h"

#include <gtest/gtest.h>

using Result = PasswordHash::Result;

TEST(PasswordHashTest, HashesVerifyOnlyTheirOwnPasswordAndAreSalted)
{
    const std::string stored = PasswordHash::Hash("correct horse");
    EXPECT_TRUE(PasswordHash::IsHashed(stored));
    const std::string prefix = "pbkdf2-sha256$" + std::to_string(PasswordHash::kIterations) + "$";
    EXPECT_EQ(stored.rfind(prefix, 0), 0u) << stored;
    EXPECT_EQ(stored.find("correct horse"), std::string::npos);
    EXPECT_EQ(PasswordHash::Check("correct horse", stored), Result::kRight);
    EXPECT_EQ(PasswordHash::Check("correct horsE", stored), Result::kWrong);
    EXPECT_EQ(PasswordHash::Check("", stored), Result::kWrong);
    EXPECT_NE(PasswordHash::Hash("correct horse"), stored) << "each hash has its own salt";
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
