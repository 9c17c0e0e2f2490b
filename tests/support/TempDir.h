#pragma once
// A fresh directory under the system's temporary folder, removed with all
// its content when the object goes.

#include <string>

namespace testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory path, ending in "/".
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + name; }

private:
    std::string m_path;
};

}  // namespace testsupport
