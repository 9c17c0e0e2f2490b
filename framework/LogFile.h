#pragma once
// The day's log file, kept open between lines: each line is appended with
// one write. The file is opened again when the path changes (a new day,
// another folder) and when the path no longer names the open file (log
// rotation moved it away or removed it); that check costs a stat and runs
// at most once per kCheckInterval. A new file is readable and writable by
// its owner only (mode 0600). A missing log folder is made (mode 0700), and
// one line on standard error says so each time: that it was made before
// the object's first file, that it was made again once a file of its was
// written (the folder removed while the program runs).
//
// Not locked: one owner (the logger, under its own lock) uses an object.

#include "framework/Clock.h"

#include <chrono>
#include <string>
#include <sys/types.h>

namespace fwk {

class LogFile {
public:
    // Log lines may name clients, senders and settings: readable by the owner only.
    static constexpr mode_t kFileMode = 0600;
    static constexpr mode_t kFolderMode = 0700;
    // How stale a moved or removed file may be before lines go to a new one.
    static constexpr std::chrono::milliseconds kCheckInterval{1000};

    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends the line and a line end to the file at path. Throws
    // std::ios_base::failure when it cannot be opened or written; the file
    // is closed then, so the next line tries to open it again.
    void Append(const std::string& path, const std::string& line);
    // Opens (or makes) the file at path, and its folder when it is missing.
    // Throws std::ios_base::failure whose code is the reason it could not.
    void Open(const std::string& path);
    void Close();

    // Today's file: the log directory, the local date "%Y-%m-%d" and ".log".
    static std::string GetFileName();

private:
    // The open file is still the one the path names.
    bool IsCurrent(const std::string& path);
    // Makes the missing folders of the path: 0, or the errno of the failure.
    // again: a file was open in the folder before.
    static int MakeFolder(const std::string& path, bool again);

    int m_fd = -1;
    // A file was opened once: a missing folder now is one that vanished.
    bool m_hadFile = false;
    std::string m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    Clock::SteadyTime m_nextCheck;
};

}  // namespace fwk
