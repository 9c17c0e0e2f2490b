#pragma once
// Scope object that logs "<name> - Start" when made and "<name> - End" when
// destroyed, at the given level, written at once.

#include <string>

namespace fwk {

class LogInstance {
public:
    LogInstance(std::string name, int level);
    ~LogInstance();

    LogInstance(const LogInstance&) = delete;
    LogInstance& operator=(const LogInstance&) = delete;

private:
    std::string m_name;
    int m_level;
};

}  // namespace fwk
