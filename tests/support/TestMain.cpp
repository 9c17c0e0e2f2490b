// The main of every test program: GoogleTest's, with the settings every
// in-process test shares. The shipped count of password hash iterations
// takes a third of a second a hash, and the tests create many databases.
// Started again by a test as a helper process, it serves that helper only.

#include "database/PasswordHash.h"
#include "framework/Config.h"
#include "tests/support/FakeSMTPServerProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

int main(int argc, char** argv)
{
    if (const auto status = testsupport::FakeSMTPServerProcess::ServeIfAsked(argc, argv)) {
        return *status;
    }
    testing::InitGoogleMock(&argc, argv);
    Config::Set(PasswordHash::kIterationsSetting, std::to_string(PasswordHash::kMinimumIterations));
    return RUN_ALL_TESTS();
}
