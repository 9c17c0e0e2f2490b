#include "service/RunningLock.h"

#include "framework/Logger.h"
#include "framework/StdSystemException.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
constexpr mode_t kLockFileMode = 0644;
}  // namespace

RunningLock::RunningLock(const std::string& path)
{
    // O_NOFOLLOW: the file is opened by root too; a planted link must not
    // make it create or lock some other file.
    const int handle = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode);
    if (handle < 0) {
        const int code = errno;
        fwk::Logger::Log(fwk::kLogWarning, "RunningLock - %s - %s", path.c_str(),
                         FormatSystemError("open", code).c_str());
        return;
    }
    // Never waits: whoever holds an exclusive lock must not hold up the start.
    if (::flock(handle, LOCK_SH | LOCK_NB) != 0) {
        const int code = errno;
        fwk::Logger::Log(fwk::kLogWarning, "RunningLock - %s - %s", path.c_str(),
                         FormatSystemError("flock", code).c_str());
        ::close(handle);
        return;
    }
    m_handle = handle;
}

RunningLock::~RunningLock()
{
    if (m_handle >= 0) {
        ::close(m_handle);
    }
}
