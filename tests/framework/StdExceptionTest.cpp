#include "framework/ConfigException.h"
#include "framework/StdSystemException.h"
#include "framework/StringUtils.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <stdexcept>

TEST(StdSystemExceptionTest, FormatsPlaceCodeAndSystemText)
{
    EXPECT_EQ(FormatSystemError("open", ENOENT), "open() failed with code 2: No such file or directory");
    EXPECT_EQ(FormatSystemError("", ENOENT), "No such file or directory");
}

TEST(StdSystemExceptionTest, UnknownCodeHasEmptyText)
{
    EXPECT_EQ(GetSystemErrorText(987654), "");
    EXPECT_EQ(FormatSystemError("socket", 987654), "socket() failed with code 987654: ");
}

TEST(StdSystemExceptionTest, TakesErrnoAtConstructionAndSurvivesRethrow)
{
    errno = EACCES;
    try {
        try {
            throw StdSystemException("bind");
        } catch (const StdException&) {
            throw;
        }
    } catch (const StdSystemException& e) {
        EXPECT_EQ(e.GetErrorCode(), EACCES);
        EXPECT_STREQ(e.what(), "bind() failed with code 13: Permission denied");
    }
}

TEST(StdSystemExceptionTest, CopyKeepsMessageAndCode)
{
    const StdSystemException original(42, "custom text");
    const StdSystemException copy(original);  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_STREQ(copy.what(), "custom text");
    EXPECT_EQ(copy.GetErrorCode(), 42);
}

TEST(StdExceptionTest, FamilyIsCaughtByRootButStandardConversionErrorsAreNot)
{
    auto caughtAsStdException = [](auto thrower) {
        try {
            thrower();
        } catch (const StdException&) {
            return true;
        } catch (...) {
            return false;
        }
        return false;
    };
    EXPECT_TRUE(caughtAsStdException([] { throw ConfigException("x"); }));
    EXPECT_TRUE(caughtAsStdException([] { throw StdSystemException(1, "x"); }));
    EXPECT_FALSE(caughtAsStdException([] { StringToInt("x"); }));
}
