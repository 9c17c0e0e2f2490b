#include "framework/StopSignal.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace fwk {

StopSignal::StopSignal() : m_handle(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal()
{
    if (m_handle >= 0) {
        ::close(m_handle);
    }
}

void StopSignal::Raise()
{
    const uint64_t one = 1;
    // The count only grows: a write can fail only once it is near its end.
    while (m_handle >= 0 && ::write(m_handle, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

void StopSignal::Lower()
{
    uint64_t count = 0;
    // Reading takes the whole count; nothing to read means lowered already.
    while (m_handle >= 0 && ::read(m_handle, &count, sizeof(count)) < 0 && errno == EINTR) {
    }
}

bool StopSignal::IsRaised() const
{
    pollfd entry{m_handle, POLLIN, 0};
    return m_handle >= 0 && ::poll(&entry, 1, 0) > 0;
}

}  // namespace fwk
