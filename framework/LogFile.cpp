/*
 * Appends lines to a file whose descriptor stays open between calls. Append asks IsCurrent whether
 * the descriptor still fits the path, has Open replace it if not, then writes until the whole line
 * is out. Open records the device and inode that IsCurrent later compares. Failures leave as
 * exceptions that carry the errno.
 */
#include "framework/LogFile.h"

#include "framework/DateTime.h"
#include "framework/Folder.h"
#include "framework/Logger.h"

#include <cerrno>
#include <cstdio>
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

int LogFile::MakeFolder(const std::string& path, bool again)
{
    const Folder::Outcome outcome = Folder::MakeMissing(path, kFolderMode);
    // The notice goes to standard error because no log file is open at this point.
    if (outcome.made && outcome.error == 0) {
        std::fprintf(stderr, "LogFile - the log folder %s was missing and has been made%s\n",
                     path.substr(0, path.rfind('/') + 1).c_str(), again ? " again" : "");
        std::fflush(stderr);
    }
    return outcome.error;
}

void LogFile::Open(const std::string& path)
{
    Close();
    const auto openFile = [&path] {
        return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, LogFile::kFileMode);
    };
    int fd = openFile();
    // The reason given is the one that stopped the open: the folder's
    // when it could not be made.
    int error = errno;
    // Only ENOENT can be cured by making folders; another error, such as EACCES, goes straight to
    // Fail.
    if (fd < 0 && error == ENOENT) {
        error = MakeFolder(path, m_hadFile);
        if (error == 0) {
            fd = openFile();
            error = errno;
        }
    }
    if (fd < 0) {
        Fail("LogFile - cannot open " + path, error);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        // Saved first, since close may change errno.
        const int error = errno;
        ::close(fd);
        Fail("LogFile - cannot open " + path, error);
    }
    // The members are set only once open and fstat have both succeeded, so a failed Open leaves
    // the object closed.
    m_fd = fd;
    m_hadFile = true;
    m_path = path;
    m_device = status.st_dev;
    m_inode = status.st_ino;
    m_nextCheck = Clock::Get().Steady() + kCheckInterval;
}

bool LogFile::IsCurrent(const std::string& path)
{
    if (m_fd < 0 || path != m_path) {
        return false;
    }
    const Clock::SteadyTime now = Clock::Get().Steady();
    if (now < m_nextCheck) {
        return true;
    }
    m_nextCheck = now + kCheckInterval;
    struct stat status {};
    // A renamed file keeps its inode, so a failed stat or a different device and inode pair means
    // the path has moved on.
    return ::stat(path.c_str(), &status) == 0 && status.st_dev == m_device && status.st_ino == m_inode;
}

void LogFile::Append(const std::string& path, const std::string& line)
{
    if (!IsCurrent(path)) {
        Open(path);
    }
    const std::string text = line + '\n';
    size_t written = 0;
    // A short write resumes where it stopped: with 60 of 100 bytes taken, the next round offers
    // 40.
    while (written < text.size()) {
        const ssize_t count = ::write(m_fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            // A count of 0 sets no errno, so EIO is reported instead.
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
