/*
 * Logs the start and end of a scope through Logger::LogSync, which writes in the calling thread
 * instead of queueing.
 */
#include "framework/LogInstance.h"

#include "framework/Logger.h"

namespace fwk {

LogInstance::LogInstance(std::string name, int level) : m_name(std::move(name)), m_level(level)
{
    Logger::LogSync(m_level, "%s - Start", m_name.c_str());
}

LogInstance::~LogInstance()
{
    Logger::LogSync(m_level, "%s - End", m_name.c_str());
}

}  // namespace fwk
