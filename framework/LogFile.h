#pragma once
// One line appended to a log file: the file is opened, written, flushed and
// closed again, so no file stays open across days or rotations. A new file
// is readable and writable by its owner only (mode 0600).

#include <string>
#include <sys/types.h>

namespace fwk {

class LogFile {
public:
    // Log lines may name clients, senders and settings: readable by the owner only.
    static constexpr mode_t kFileMode = 0600;

    // Throws std::ios_base::failure when the file cannot be written.
    LogFile(const std::string& path, const std::string& line);

    // Today's file: the log directory, the local date "%Y-%m-%d" and ".log".
    static std::string GetFileName();
};

}  // namespace fwk
