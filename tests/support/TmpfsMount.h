#pragma once
// A small file system of a fixed size mounted on a folder for the span of a
// test, so the test can fill it (a full disk) or make it read-only. Needs
// the right to mount; IsMounted tells whether the mount took place, and a
// test without it skips. The folder is let go (lazily) on destruction.

#include <string>

namespace testsupport {

class TmpfsMount {
public:
    TmpfsMount(std::string folder, size_t bytes);
    ~TmpfsMount();

    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool IsMounted() const { return m_mounted; }
    // Mounts it again read-only or writable; false when that failed.
    bool SetReadOnly(bool readOnly);
    // Mounts it again with room for bytes, keeping its files; false when
    // that failed.
    bool Resize(size_t bytes);
    // Writes a file until the file system is full; its path.
    std::string Fill();

private:
    std::string m_folder;
    std::string m_options;
    bool m_mounted = false;
};

}  // namespace testsupport
