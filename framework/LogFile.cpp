#include "framework/LogFile.h"

#include "framework/DateTime.h"
#include "framework/Logger.h"

#include <fstream>

namespace fwk {

LogFile::LogFile(const std::string& path, const std::string& line)
{
    std::ofstream file;
    file.exceptions(std::ios::failbit | std::ios::badbit);
    file.open(path, std::ios::out | std::ios::app);
    file << line << '\n';
    file.flush();
}

std::string LogFile::GetFileName()
{
    return Logger::GetDirectory() + DateTime::Now().ToDateString() + ".log";
}

}  // namespace fwk
