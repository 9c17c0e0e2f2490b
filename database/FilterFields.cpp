#include "database/FilterFields.h"

#include "database/ByteMask.h"

const std::string& FilterFields::Get(Text text)
{
    Slot& slot = m_slots[static_cast<size_t>(text)];
    if (!slot.text) {
        slot.text = m_fetch(text);
    }
    return *slot.text;
}

uint64_t FilterFields::Bytes(Text text)
{
    Slot& slot = m_slots[static_cast<size_t>(text)];
    if (!slot.bytes) {
        slot.bytes = ByteMaskOf(Get(text));
    }
    return *slot.bytes;
}
