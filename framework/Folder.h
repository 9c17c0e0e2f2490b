#pragma once
// Makes a folder that is missing, with every missing folder above it, each
// with the mode given (before the umask): the log and database folders of
// a new machine. Safe from any thread; two threads making the same folder
// both succeed.

#include <string>
#include <sys/types.h>

namespace fwk {

class Folder {
public:
    struct Outcome {
        int error = 0;      // 0, or the errno of the folder that could not be made
        bool made = false;  // a folder was missing and has been made
    };

    // The folder is path up to and including its last "/"; a path without
    // one, or in the root, has nothing to make.
    [[nodiscard]] static Outcome MakeMissing(const std::string& path, mode_t mode);
};

}  // namespace fwk
