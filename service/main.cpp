// Program entry of the gateway: names the application and its version to
// the settings store, builds the service object and hands it the command
// line. The exit status is the run's: 0 after an orderly stop or a
// service-control action, non-zero when start-up or the action failed. A
// command line with anything but the switches runs nothing: it gets the
// usage text, before any setting is read.

#include "service/OrvikPro.h"
#include "framework/Config.h"
#include "framework/Logger.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace {
constexpr const char* kApplicationName = "ZARN";
constexpr const char* kVersionText = "3.0.0.21 {W}";
// glibc's own starting value, held: a block this large or larger (a
// request's body, a large mail) is mapped on its own and given back to the
// system when freed. Left to itself, glibc raises the threshold to the size
// of the first such block freed, and later ones stay resident in its
// arenas after the request that took them ended (measured: 25 posts of
// 16 MiB kept 400 MiB).
constexpr int kMapThresholdBytes = 128 * 1024;
}  // namespace

int main(int argc, char* argv[])
{
    (void)mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const ServiceDaemon::Switches switches = ServiceDaemon::ParseSwitches(arguments);
    if (!switches.skipped.empty()) {
        std::fputs(ServiceDaemon::kUsage, stderr);
        return ServiceDaemon::kUsageStatus;
    }
    int status = EXIT_FAILURE;
    try {
        Config::Initialise(kApplicationName, kVersionText);
        const std::string name = Config::GetApplicationName();
        OrvikPro service(name, name, OrvikPro::kDisplayName, OrvikPro::kDescription);
        status = service.Run(arguments);
        if (service.SessionsLeftRunning()) {
            // A session thread may still use the database, the settings and
            // the logger: nothing process-wide may be destroyed under it.
            std::fputc('\n', stdout);
            std::fflush(nullptr);
            std::_Exit(status);
        }
    } catch (const std::exception& e) {
        fwk::Logger::LogSync(fwk::kLogError, "main - exception thrown %s", e.what());
        std::fprintf(stderr, "zarn: %s\n", e.what());
    } catch (...) {
        fwk::Logger::LogSync(fwk::kLogError, "main - Unknown Exception thrown");
        std::fprintf(stderr, "zarn: unknown error\n");
    }
    // A run ends its console output with a line end; a control action
    // (/register, /start, ...) writes nothing on standard output, so a
    // script that calls it reads nothing there.
    if (!switches.HasControlAction()) {
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    return status;
}
