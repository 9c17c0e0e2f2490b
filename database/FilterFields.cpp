#include "database/FilterFields.h"

#include "database/ByteMask.h"
#include "framework/Utf8.h"
#include "mail/FilterText.h"

const std::string& FilterFields::Get(Text text)
{
    Slot& slot = m_slots[static_cast<size_t>(text)];
    if (slot.text) {
        return *slot.text;
    }
    if (text == Text::kShownRaw) {
        // Each part is in the one form already, and so is their join.
        std::string whole = Get(Text::kShownHeaders);
        whole.append("\r\n").append(Get(Text::kShownBody));
        slot.text = std::move(whole);
        return *slot.text;
    }
    slot.text = FilterText::Normalise(m_fetch(text));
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

bool FilterFields::IsAscii(Text text)
{
    Slot& slot = m_slots[static_cast<size_t>(text)];
    if (!slot.ascii) {
        slot.ascii = Utf8::IsAscii(Get(text));
    }
    return *slot.ascii;
}

bool FilterFields::Repeats(Text text, Text other)
{
    Slot& slot = m_slots[static_cast<size_t>(text)];
    if (!slot.repeats) {
        slot.repeats = Get(text) == Get(other);
    }
    return *slot.repeats;
}
