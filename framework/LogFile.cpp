#include "framework/LogFile.h"

#include "framework/DateTime.h"
#include "framework/Logger.h"

#include <cerrno>
#include <fcntl.h>
#include <ios>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fwk {

namespace {

[[noreturn]] void Fail(const std::string& what, int error)
{
    throw std::ios_base::failure(what, std::error_code(error, std::generic_category()));
}

}  // namespace

LogFile::~LogFile()
{
    Close();
}

void LogFile::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_path.clear();
}

void LogFile::Open(const std::string& path)
{
    Close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, LogFile::kFileMode);
    if (fd < 0) {
        Fail("LogFile - cannot open " + path, errno);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        Fail("LogFile - cannot open " + path, error);
    }
    m_fd = fd;
    m_path = path;
    m_device = status.st_dev;
    m_inode = status.st_ino;
    m_nextCheck = std::chrono::steady_clock::now() + kCheckInterval;
}

bool LogFile::IsCurrent(const std::string& path)
{
    if (m_fd < 0 || path != m_path) {
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextCheck) {
        return true;
    }
    m_nextCheck = now + kCheckInterval;
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && status.st_dev == m_device && status.st_ino == m_inode;
}

void LogFile::Append(const std::string& path, const std::string& line)
{
    if (!IsCurrent(path)) {
        Open(path);
    }
    const std::string text = line + '\n';
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(m_fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            const int error = count < 0 ? errno : EIO;
            Close();
            Fail("LogFile - cannot write " + path, error);
        }
        written += static_cast<size_t>(count);
    }
}

std::string LogFile::GetFileName()
{
    return Logger::GetDirectory() + DateTime::Now().ToDateString() + ".log";
}

}  // namespace fwk
