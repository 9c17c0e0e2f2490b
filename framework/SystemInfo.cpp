#include "framework/SystemInfo.h"

#include "framework/StringFormat.h"

#include <fstream>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

constexpr const char* kMinimumAddressFile = "/proc/sys/vm/mmap_min_addr";

unsigned long MinimumApplicationAddress()
{
    unsigned long value = 0;
    std::ifstream file(kMinimumAddressFile);
    file >> value;
    return value;
}

unsigned long ActiveProcessorMask()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return 0;
    }
    unsigned long mask = 0;
    for (unsigned cpu = 0; cpu < sizeof(mask) * 8; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            mask |= 1UL << cpu;
        }
    }
    return mask;
}

}  // namespace

bool GetWindowsVersionText(std::string& text)
{
    utsname name{};
    if (uname(&name) != 0) {
        return false;
    }
    text = StringFormat("%s %s %s %s\r\n", name.sysname, name.release, name.version, name.machine).ToString();
    return true;
}

bool GetHardwareInfoText(std::string& text)
{
    utsname name{};
    uname(&name);
    const auto processors = static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN));
    const auto pageSize = static_cast<unsigned>(sysconf(_SC_PAGESIZE));
    // The top of the user address space of a 47-bit layout.
    const unsigned long maximumAddress = (1UL << 47) - 1 - pageSize;

    text = "Hardware information: \r\n";
    text += "  OEM ID: 0\r\n";
    text += StringFormat("  Number of processors: %u\r\n", processors).ToString();
    text += StringFormat("  Page size: %u\r\n", pageSize).ToString();
    text += StringFormat("  Processor type: %s\r\n", name.machine).ToString();
    text += StringFormat("  Minimum application address: %lx\r\n", MinimumApplicationAddress()).ToString();
    text += StringFormat("  Maximum application address: %lx\r\n", maximumAddress).ToString();
    text += StringFormat("  Active processor mask: %lu\r\n", ActiveProcessorMask()).ToString();
    text += "\r\n";
    return true;
}
