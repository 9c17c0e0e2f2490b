#include "framework/SystemStatus.h"

#include "framework/Logger.h"
#include "framework/MutexRead.h"
#include "framework/MutexWrite.h"

void SystemStatus::SetStatus(int index, std::string_view text)
{
    if (index < 0 || index >= kSlotCount) {
        fwk::Logger::Log(fwk::kLogError, "SystemStatus::SetStatus - index %d out of range", index);
        return;
    }
    MutexWrite lock(m_lock);
    m_current = index;
    if (!text.empty()) {
        m_slots[static_cast<size_t>(index)] = std::string(text);
    }
}

void SystemStatus::SetStatusText(int index, std::string_view text)
{
    if (index < 0 || index >= kSlotCount) {
        fwk::Logger::Log(fwk::kLogError, "SystemStatus::SetStatusText - index %d out of range", index);
        return;
    }
    MutexWrite lock(m_lock);
    m_slots[static_cast<size_t>(index)] = std::string(text);
}

void SystemStatus::GetStatus(int& index, std::string& text) const
{
    MutexRead lock(m_lock);
    index = m_current;
    text = m_slots[static_cast<size_t>(m_current)];
}

SystemStatus& SystemStatus::Instance()
{
    static SystemStatus board;
    return board;
}

void SetSystemStatus(int index, std::string_view text)
{
    SystemStatus::Instance().SetStatus(index, text);
}

void SetSystemStatusText(int index, std::string_view text)
{
    SystemStatus::Instance().SetStatusText(index, text);
}

int GetSystemStatus(std::string& text)
{
    int index = 0;
    SystemStatus::Instance().GetStatus(index, text);
    return index;
}
