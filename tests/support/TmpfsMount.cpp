/*
 * Mounts a tmpfs on the folder and changes it later by remounting in place, which keeps its files.
 * The option string is kept in m_options because each remount passes it again, so the size last
 * asked for carries over from one call to the next.
 */
#include "tests/support/TmpfsMount.h"

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace testsupport {
namespace {

constexpr size_t kFillChunk = 64 * 1024;
constexpr const char* kFillName = "filler";

std::string Options(size_t bytes)
{
    return "size=" + std::to_string(bytes) + ",mode=0700";
}

}  // namespace

TmpfsMount::TmpfsMount(std::string folder, size_t bytes)
    : m_folder(std::move(folder)), m_options(Options(bytes))
{
    std::filesystem::create_directories(m_folder);
    // A refused mount is only recorded, so the test can ask IsMounted and skip.
    m_mounted = ::mount("tmpfs", m_folder.c_str(), "tmpfs", 0, m_options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount()
{
    // Without this check a failed mount would lead to unmounting something else at that path.
    if (m_mounted) {
        ::umount2(m_folder.c_str(), MNT_DETACH);
    }
}

bool TmpfsMount::SetReadOnly(bool readOnly)
{
    const unsigned long flags = MS_REMOUNT | (readOnly ? static_cast<unsigned long>(MS_RDONLY) : 0UL);
    return ::mount("tmpfs", m_folder.c_str(), "tmpfs", flags, m_options.c_str()) == 0;
}

bool TmpfsMount::Resize(size_t bytes)
{
    m_options = Options(bytes);
    return ::mount("tmpfs", m_folder.c_str(), "tmpfs", MS_REMOUNT, m_options.c_str()) == 0;
}

std::string TmpfsMount::Fill()
{
    const std::string path = (std::filesystem::path(m_folder) / kFillName).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        return path;
    }
    const std::vector<char> chunk(kFillChunk, 'x');
    size_t size = chunk.size();
    while (size > 0) {
        // A failed write halves the chunk, from 65536 bytes down to 1; when a single byte fails
        // too, the size becomes 0 and the loop ends.
        if (::write(fd, chunk.data(), size) <= 0) {
            size /= 2;  // the last pages too
        }
    }
    ::close(fd);
    return path;
}

}  // namespace testsupport
