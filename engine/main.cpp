// Program entry of the gateway: names the application and its version to
// the settings store, which gives the logger its directory, and logs the
// settings.

#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/StdException.h"

#include <cstdio>
#include <cstdlib>

namespace {
constexpr const char* kApplicationName = "ZARN";
constexpr const char* kVersionText = "3.0.0.21 {W}";
}  // namespace

int main(int argc, char* argv[])
{
    try {
        Config::Initialise(kApplicationName, kVersionText);
        Config::LogSettings();
    } catch (const StdException& e) {
        fwk::Logger::LogSync(fwk::kLogError, "main - exception thrown %s", e.what());
        std::fprintf(stderr, "zarn: %s\n", e.what());
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
