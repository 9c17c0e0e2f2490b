#include "framework/Folder.h"

#include <cerrno>
#include <sys/stat.h>

namespace fwk {

Folder::Outcome Folder::MakeMissing(const std::string& path, mode_t mode)
{
    const size_t slash = path.rfind('/');
    Outcome outcome;
    // The working folder or the root: nothing that could be missing.
    if (slash == std::string::npos || slash == 0) {
        return outcome;
    }
    // Each missing folder from the top down, as a removed tree needs.
    for (size_t end = path.find('/', 1); end != std::string::npos && end <= slash; end = path.find('/', end + 1)) {
        if (::mkdir(path.substr(0, end).c_str(), mode) == 0) {
            outcome.made = true;
        } else if (errno != EEXIST) {
            return {errno, outcome.made};
        }
    }
    return outcome;
}

}  // namespace fwk
