#pragma once
// The notice board the administration pages show: ten slots of short texts
// (what is wrong with the gateway, or that it is starting) and the slot
// posted last, which is the one shown. Posting an empty text makes a slot
// current without changing it; only Withdraw empties a slot, once the
// problem it tells of is over.
// Safe for concurrent use.

#include "framework/MutexReadWriteInstance.h"

#include <array>
#include <string>
#include <string_view>

class SystemStatus {
public:
    static constexpr int kSlotCount = 10;

    SystemStatus() = default;
    virtual ~SystemStatus() = default;

    SystemStatus(const SystemStatus&) = delete;
    SystemStatus& operator=(const SystemStatus&) = delete;

    // An index outside 0 to 9 is a caller's fault: it is logged and the
    // board is left as it was.
    void SetStatus(int index, std::string_view text);
    // Replaces a slot's text and leaves the slot shown as it is, so that a
    // problem posted meanwhile stays in view. Same index rule as SetStatus.
    void SetStatusText(int index, std::string_view text);
    void GetStatus(int& index, std::string& text) const;
    // The problem the slot tells of (text) is over: the slot is emptied when
    // it still holds that text, and, when it was the one shown, the
    // program's own state (slot 0) is shown again. Same index rule.
    void Withdraw(int index, std::string_view text);

    // The one board of the process.
    static SystemStatus& Instance();

private:
    mutable MutexReadWriteInstance m_lock;
    int m_current = 0;
    std::array<std::string, kSlotCount> m_slots;
};

void SetSystemStatus(int index, std::string_view text);
void SetSystemStatusText(int index, std::string_view text);
// Copies the current slot's text and answers its index.
int GetSystemStatus(std::string& text);
void WithdrawSystemStatus(int index, std::string_view text);
