#include "framework/LogFile.h"

#include "framework/DateTime.h"
#include "framework/Logger.h"

#include <cerrno>
#include <fcntl.h>
#include <ios>
#include <system_error>
#include <unistd.h>

namespace fwk {

namespace {

// Closes the descriptor it holds.
class FileHandle {
public:
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

[[noreturn]] void Fail(const std::string& what, int error)
{
    throw std::ios_base::failure(what, std::error_code(error, std::generic_category()));
}

}  // namespace

LogFile::LogFile(const std::string& path, const std::string& line)
{
    const FileHandle file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, LogFile::kFileMode));
    if (file.Get() < 0) {
        Fail("LogFile - cannot open " + path, errno);
    }
    const std::string text = line + '\n';
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(file.Get(), text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            Fail("LogFile - cannot write " + path, count < 0 ? errno : EIO);
        }
        written += static_cast<size_t>(count);
    }
}

std::string LogFile::GetFileName()
{
    return Logger::GetDirectory() + DateTime::Now().ToDateString() + ".log";
}

}  // namespace fwk
