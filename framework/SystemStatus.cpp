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

void SystemStatus::Withdraw(int index, std::string_view text)
{
    if (index < 0 || index >= kSlotCount) {
        fwk::Logger::Log(fwk::kLogError, "SystemStatus::Withdraw - index %d out of range", index);
        return;
    }
    MutexWrite lock(m_lock);
    std::string& slot = m_slots[static_cast<size_t>(index)];
    if (slot != text) {
        return;
    }
    slot.clear();
    if (m_current == index) {
        m_current = 0;
    }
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

void WithdrawSystemStatus(int index, std::string_view text)
{
    SystemStatus::Instance().Withdraw(index, text);
}
