// The Chinese, Japanese and Korean decoders of the charset conversion: the
// double-byte code pages and the ISO 2022 engine shared by Shift-JIS,
// EUC-JP, ISO-2022-JP and EUC-KR.
#include "mail/CharsetConversion.h"

#include "mail/charsets/CharsetTables.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

using namespace CharsetTables;

// Turns bytes into UTF-16 text by two routes. The ISO 2022 route picks a constant preset, copies
// its four registers into a decoder made for that one call and steps through the bytes: escapes
// and shifts change which register is in force, and other bytes are looked up through it. The code
// page route runs one loop that tells single bytes from lead and trail pairs and hands both to
// small functions that index the tables. DecodeHz has a loop of its own, because its mode switches
// are printable characters. No state outlives a call, and malformed input is replaced, passed on
// or dropped, not reported.
constexpr char16_t kQuestionMark = u'?';
constexpr char16_t kEuro = 0x20AC;
constexpr char16_t kWon = 0x20A9;

// The cast matters where char is signed: 0xA1 would otherwise be negative and fail the range
// tests. The index is not checked, so callers compare it with the size first.
unsigned char Byte(std::string_view bytes, size_t index)
{
    return static_cast<unsigned char>(bytes[index]);
}

// Both ends belong to the range.
bool InRange(unsigned byte, unsigned low, unsigned high)
{
    return byte >= low && byte <= high;
}

// ---- ISO 2022 character sets ----

enum class SetType { Single94 = 0, Double94 = 2, ShiftJisHigh = 4, Control = 5, Invalid = 6 };

// The type decides how the table is read: 94 cells for Single94, 94 rows of 94 for Double94, 32
// cells for Control. ShiftJisHigh and Invalid have a null table, so the type must be tested before
// a lookup.
struct Iso2022Set {
    const char* name;
    // Only Designate uses this. A preset places sets by position instead, so the Shift-JIS preset
    // holds in register 1 a katakana set whose target is 0.
    int targetRegister;  // the G register a designation puts the set in
    SetType type;
    const char16_t* table;
};

constexpr size_t kSetSize = 94;
constexpr size_t kControlSize = 32;
// Fills the katakana cells past the 63 real ones, and is also the replacement character of the two
// EUC presets.
constexpr char16_t kKatakanaFiller = 0xF8F0;

constexpr std::array<char16_t, kControlSize> MakeControlCodes(char16_t first)
{
    std::array<char16_t, kControlSize> table{};
    for (size_t i = 0; i < kControlSize; ++i) {
        table[i] = static_cast<char16_t>(first + i);
    }
    return table;
}

// Cell 0 is byte 0x21, not 0x20: space and delete are answered in Step and never looked up here.
// With jisRoman only cell 59 (0x5C) differs from ASCII.
constexpr std::array<char16_t, kSetSize> MakeAscii(bool jisRoman)
{
    std::array<char16_t, kSetSize> table{};
    for (size_t i = 0; i < kSetSize; ++i) {
        table[i] = static_cast<char16_t>(0x21 + i);
    }
    if (jisRoman) {
        table[0x5C - 0x21] = 0x00A5;  // the yen sign stands where ASCII has the backslash
    }
    return table;
}

// Cell 0 serves 0x21 in the left half and 0xA1 in the right half. Byte 0xB1 is cell 16 and gives
// U+FF71; cells 63 to 93 give the filler.
constexpr std::array<char16_t, kSetSize> MakeKatakana()
{
    constexpr size_t kKatakanaCount = 63;  // U+FF61 to U+FF9F
    std::array<char16_t, kSetSize> table{};
    for (size_t i = 0; i < kSetSize; ++i) {
        table[i] = i < kKatakanaCount ? static_cast<char16_t>(0xFF61 + i) : kKatakanaFiller;
    }
    return table;
}

constexpr auto kControlCodes = MakeControlCodes(0x00);
constexpr auto kC1Transparent = MakeControlCodes(0x80);
constexpr auto kIso646Ascii = MakeAscii(false);
constexpr auto kJisRoman = MakeAscii(true);
constexpr auto kJisKatakana = MakeKatakana();

constexpr const char* kAsciiName = "006-ISO 646 ASCII USA";
constexpr const char* kRomanName = "014-ISO JIS X 0201-1976";
constexpr const char* kKatakanaName = "013-ISO JIS X 0201-1976";
constexpr const char* kJis1983Name = "087-Japanese JISC 6226-1983";
constexpr const char* kJis1978Name = "042-Japanese JISC 6226-1978";
constexpr const char* kKscName = "149-KSC5601-1987";

constexpr Iso2022Set kControlSet{"125-ISO 646 Control Codes", 0, SetType::Control, kControlCodes.data()};
constexpr Iso2022Set kC1Set{"C1 transparent table", 0, SetType::Control, kC1Transparent.data()};
constexpr Iso2022Set kShiftJisHighSet{"xx-shift JIS katakana", 1, SetType::ShiftJisHigh, nullptr};
// Stands in a register after an unknown designation. Its characters come out as the replacement,
// just as for a null register.
constexpr Iso2022Set kInvalidSet{"Invalid charset", 0, SetType::Invalid, nullptr};
constexpr Iso2022Set kAsciiSets[] = {
    {kAsciiName, 0, SetType::Single94, kIso646Ascii.data()},
    {kAsciiName, 1, SetType::Single94, kIso646Ascii.data()},
};
constexpr Iso2022Set kRomanSets[] = {
    {kRomanName, 0, SetType::Single94, kJisRoman.data()},
    {kRomanName, 1, SetType::Single94, kJisRoman.data()},
};
constexpr Iso2022Set kKatakanaSets[] = {
    {kKatakanaName, 0, SetType::Single94, kJisKatakana.data()},
    {kKatakanaName, 1, SetType::Single94, kJisKatakana.data()},
    {kKatakanaName, 2, SetType::Single94, kJisKatakana.data()},
    {kKatakanaName, 3, SetType::Single94, kJisKatakana.data()},
};
constexpr Iso2022Set kJis1983Sets[] = {
    {kJis1983Name, 0, SetType::Double94, kJisX0208},
    {kJis1983Name, 1, SetType::Double94, kJisX0208},
    {kJis1983Name, 2, SetType::Double94, kJisX0208},
    {kJis1983Name, 3, SetType::Double94, kJisX0208},
};
constexpr Iso2022Set kJis1978Sets[] = {
    {kJis1978Name, 0, SetType::Double94, kJisX0208},
    {kJis1978Name, 1, SetType::Double94, kJisX0208},
    {kJis1978Name, 2, SetType::Double94, kJisX0208},
    {kJis1978Name, 3, SetType::Double94, kJisX0208},
};
constexpr Iso2022Set kKscSets[] = {
    {kKscName, 0, SetType::Double94, kKsX1001},
    {kKscName, 1, SetType::Double94, kKsX1001},
    {kKscName, 2, SetType::Double94, kKsX1001},
    {kKscName, 3, SetType::Double94, kKsX1001},
};

// Up to three bytes after ESC, first byte highest, padded with zero bytes.
constexpr uint32_t Key(uint32_t b1, uint32_t b2 = 0, uint32_t b3 = 0)
{
    // ESC $ B packs to 0x244200 and ESC $ ( B to 0x242842. The zero padding keeps a short sequence
    // apart from a longer one with the same start.
    return (b1 << 16) | (b2 << 8) | b3;
}

// Keys of the two sets that only the presets use; no escape reaches them.
constexpr uint32_t kC1Key = Key(0xFE, 0x23);
// An escape that starts with 0xFE ends there, since 0xFE is no intermediate byte. Its key is
// 0xFE0000, which matches neither of these.
constexpr uint32_t kShiftJisHighKey = Key(0xFE, 0x22);

struct Designation {
    uint32_t key;
    const Iso2022Set* set;
};

// The designation map, sorted by key.
constexpr Designation kDesignations[] = {
    {Key(0x21, 0x46), &kControlSet},
    {Key(0x24, 0x28, 0x40), &kJis1978Sets[0]},
    {Key(0x24, 0x28, 0x42), &kJis1983Sets[0]},
    {Key(0x24, 0x28, 0x43), &kKscSets[0]},
    {Key(0x24, 0x29, 0x40), &kJis1978Sets[1]},
    {Key(0x24, 0x29, 0x42), &kJis1983Sets[1]},
    {Key(0x24, 0x29, 0x43), &kKscSets[1]},
    {Key(0x24, 0x2A, 0x40), &kJis1978Sets[2]},
    {Key(0x24, 0x2A, 0x42), &kJis1983Sets[2]},
    {Key(0x24, 0x2A, 0x43), &kKscSets[2]},
    {Key(0x24, 0x2B, 0x40), &kJis1978Sets[3]},
    {Key(0x24, 0x2B, 0x42), &kJis1983Sets[3]},
    {Key(0x24, 0x2B, 0x43), &kKscSets[3]},
    {Key(0x24, 0x40), &kJis1978Sets[0]},
    {Key(0x24, 0x42), &kJis1983Sets[0]},
    {Key(0x24, 0x43), &kKscSets[0]},
    {Key(0x28, 0x42), &kAsciiSets[0]},
    {Key(0x28, 0x49), &kKatakanaSets[0]},
    {Key(0x28, 0x4A), &kRomanSets[0]},
    {Key(0x29, 0x42), &kAsciiSets[1]},
    {Key(0x29, 0x49), &kKatakanaSets[1]},
    {Key(0x29, 0x4A), &kRomanSets[1]},
    {Key(0x2A, 0x49), &kKatakanaSets[2]},
    {Key(0x2B, 0x49), &kKatakanaSets[3]},
    {kShiftJisHighKey, &kShiftJisHighSet},
    {kC1Key, &kC1Set},
};

// FindDesignation searches by halves, so a row out of order could be missed. This turns such a
// slip into a compile error; equal keys would pass, and the first of them would win.
static_assert(std::is_sorted(std::begin(kDesignations), std::end(kDesignations),
                             [](const Designation& a, const Designation& b) { return a.key < b.key; }));

// Returns null for an unknown key. The presets call this at compile time too, and a mistyped key
// there would still compile: it would leave an empty register that decodes to the replacement.
constexpr const Iso2022Set* FindDesignation(uint32_t key)
{
    const auto* end = std::end(kDesignations);
    const auto* found = std::lower_bound(std::begin(kDesignations), end, key,
                                         [](const Designation& entry, uint32_t k) { return entry.key < k; });
    return found != end && found->key == key ? found->set : nullptr;
}

// Holds the starting state of a run. Null registers are empty, highSet answers 0x80 to 0x9F, and
// the flags say which control bytes are commands; a byte whose flag is off is decoded as a
// character.
struct PresetConfig {
    const Iso2022Set* registers[4];
    const Iso2022Set* highSet;
    // Covers shift out and shift in as well as ESC. When false, all three reach the text as
    // control codes.
    bool escapes;
    bool singleShift2;
    bool singleShift3;
    char16_t replacement;
};

constexpr char16_t kJapaneseReplacement = 0x3F00;  // not "?": kept as other installations decode it

constexpr PresetConfig kShiftJisPreset{
    {FindDesignation(Key(0x28, 0x42)), FindDesignation(Key(0x28, 0x49)), nullptr, nullptr},
    FindDesignation(kShiftJisHighKey),
    true,
    true,
    true,
    kJapaneseReplacement};
// Pairs from 0xA1 go through register 1, half-width katakana through register 2 after 0x8E. For
// example 0x8E 0xB1 gives U+FF71: the first byte sets the single shift, the second reads cell 16.
constexpr PresetConfig kEucJpPreset{
    {FindDesignation(Key(0x28, 0x42)), FindDesignation(Key(0x24, 0x29, 0x40)), FindDesignation(Key(0x2A, 0x49)),
     nullptr},
    FindDesignation(kC1Key),
    false,
    true,
    false,
    kKatakanaFiller};
constexpr PresetConfig kIso2022JpPreset{
    {FindDesignation(Key(0x28, 0x42)), FindDesignation(Key(0x28, 0x49)), nullptr, nullptr},
    FindDesignation(kC1Key),
    true,
    true,
    true,
    kJapaneseReplacement};
// With escapes and shifts off, the registers never change during a run: ASCII stays in the left
// half and the KS X 1001 pairs in the right.
constexpr PresetConfig kEucKrPreset{
    {FindDesignation(Key(0x28, 0x42)), FindDesignation(Key(0x24, 0x29, 0x43)), nullptr, nullptr},
    FindDesignation(kC1Key),
    false,
    false,
    false,
    kKatakanaFiller};

// The switch has no default, so a compiler can warn when a preset is added without a case. The
// result refers to constant data, which lets the decoder keep the reference.
const PresetConfig& ConfigOf(Iso2022Preset preset)
{
    switch (preset) {
    case Iso2022Preset::ShiftJis:
        return kShiftJisPreset;
    case Iso2022Preset::EucJp:
        return kEucJpPreset;
    case Iso2022Preset::Iso2022Jp:
        return kIso2022JpPreset;
    case Iso2022Preset::EucKr:
        break;
    }
    return kEucKrPreset;
}

constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kShiftOut = 0x0E;
constexpr unsigned char kShiftIn = 0x0F;
constexpr unsigned char kSingleShift2 = 0x8E;
constexpr unsigned char kSingleShift3 = 0x8F;
constexpr int kNoShift = -1;

// One decoding run: the registers and shift states live for one call.
class Iso2022Decoder {
public:
    // The registers are copied because designations overwrite them, while the preset is shared and
    // constant. The bytes are only viewed and must stay alive until Run returns.
    Iso2022Decoder(std::string_view bytes, const PresetConfig& config)
        : m_bytes(bytes), m_config(config), m_registers{config.registers[0], config.registers[1],
                                                        config.registers[2], config.registers[3]}
    {
    }

    // Good for one call: it uses up the position and moves the text out. A step consumes at least
    // one byte and adds at most one character, so the reserved size is enough.
    std::u16string Run()
    {
        m_text.reserve(m_bytes.size());
        while (m_position < m_bytes.size() && !m_finished) {
            Step(Byte(m_bytes, m_position++));
        }
        return std::move(m_text);
    }

private:
    bool HasNext() const { return m_position < m_bytes.size(); }
    // Needs HasNext to be true first.
    unsigned char PeekNext() const { return Byte(m_bytes, m_position); }

    void Step(unsigned char byte)
    {
        // These two lie just outside the 94 cells: 0x20 would index cell -1 and 0x7F cell 94. They
        // are written unchanged whatever set is in force, and a pending single shift stays
        // pending.
        if (byte == 0x20 || byte == 0x7F) {
            m_text.push_back(byte);
            return;
        }
        if (m_config.escapes) {
            if (byte == kEscape) {
                Escape();
                return;
            }
            if (byte == kShiftOut || byte == kShiftIn) {
                // A locking shift: it holds for bytes 0x21 to 0x7E until another one changes it.
                // The right half keeps its register.
                m_gl = byte == kShiftOut ? 1 : 0;
                return;
            }
        }
        // Must come before Character, which would decode these two bytes through the high set.
        if ((byte == kSingleShift2 && m_config.singleShift2) || (byte == kSingleShift3 && m_config.singleShift3)) {
            m_singleShift = byte == kSingleShift2 ? 2 : 3;
            return;
        }
        Character(byte);
        // A single shift covers one character, whether that took one byte or two.
        m_singleShift = kNoShift;
    }

    // Reads the byte after ESC. N and O shift a single character, n and o lock the left half, and
    // the three punctuation commands lock the right half; anything else starts a designation. An
    // ESC at the very end stops the run without output.
    void Escape()
    {
        if (!HasNext()) {
            m_finished = true;
            return;
        }
        const unsigned char command = Byte(m_bytes, m_position++);
        switch (command) {
        case 'N':
            m_singleShift = 2;
            return;
        case 'O':
            m_singleShift = 3;
            return;
        case 'n':
            m_gl = 2;
            return;
        case 'o':
            m_gl = 3;
            return;
        case '~':
            m_gr = 1;
            return;
        case '}':
            m_gr = 2;
            return;
        case '|':
            m_gr = 3;
            return;
        default:
            Designate(command);
        }
    }

    static bool IsIntermediate(unsigned char byte) { return byte >= 0x20 && byte <= 0x2F; }

    // Collects bytes up to the first that is no intermediate, then looks up the packed key. ESC $
    // ) C gives 0x24, 0x29, 0x43, hence the key 0x242943, which puts the Korean set in register 1.
    // An unknown sequence is consumed as well, and marks a register invalid so that its characters
    // show as replacements until a known designation refills it.
    void Designate(unsigned char first)
    {
        constexpr size_t kKeyBytes = 3;
        uint32_t key = 0;
        size_t count = 0;
        unsigned char last = first;
        auto pack = [&](unsigned char byte) {
            if (count < kKeyBytes) {
                key |= static_cast<uint32_t>(byte) << (8 * (kKeyBytes - 1 - count));
            }
            // Counts past three although no more is packed, so that an overlong sequence can be
            // told from a real three-byte key.
            ++count;
            last = byte;
        };
        pack(first);
        while (IsIntermediate(last) && HasNext()) {
            pack(Byte(m_bytes, m_position++));
        }
        // A sequence longer than three bytes starts with three intermediates,
        // which no key has, so it never matches.
        const Iso2022Set* set = count <= kKeyBytes ? FindDesignation(key) : nullptr;
        if (set != nullptr) {
            m_registers[set->targetRegister] = set;
        } else {
            m_registers[last & 3] = &kInvalidSet;
        }
    }

    void Character(unsigned char byte)
    {
        // A pending single shift overrides both halves, so the shifted character may be written
        // with or without its high bit.
        const int glIndex = m_singleShift != kNoShift ? m_singleShift : m_gl;
        const int grIndex = m_singleShift != kNoShift ? m_singleShift : m_gr;
        // Control codes do not depend on the registers, so line ends survive while a double-byte
        // set is in force.
        if (byte < 0x20) {
            m_text.push_back(kControlSet.table[byte]);
        } else if (byte < 0x80) {
            LeftCharacter(byte, m_registers[glIndex]);
        } else if (byte < 0xA0) {
            HighCharacter(byte);
        } else {
            RightCharacter(byte, m_registers[grIndex]);
        }
    }

    // Reads the trail of a double-byte character in low..high. An invalid
    // trail gives the replacement and is consumed, except an escape, which
    // is left to be read as the next byte.
    void DoubleByte(unsigned char lead, unsigned low, const Iso2022Set& set, bool leadValid)
    {
        // Both callers have checked that a byte is left.
        const unsigned char trail = PeekNext();
        if (!InRange(trail, low, low + kSetSize - 1)) {
            m_text.push_back(m_config.replacement);
            if (trail != kEscape) {
                ++m_position;
            }
            return;
        }
        // The trail is consumed even when the lead is invalid, which keeps the following pairs
        // aligned. A valid pair is a row and a column: 0xB0 0xA1 with low 0xA1 is cell 15 * 94 + 0
        // = 1410, and 0x30 0x21 with low 0x21 is the same cell.
        ++m_position;
        // A lead outside the 94 rows (0xA0, 0xFF) would index past the table.
        m_text.push_back(leadValid ? set.table[(lead - low) * kSetSize + (trail - low)] : m_config.replacement);
    }

    // Step and Character let only 0x21 to 0x7E through, so the cell index stays within 0 to 93
    // without a check here.
    void LeftCharacter(unsigned char byte, const Iso2022Set* set)
    {
        if (set == nullptr) {
            m_text.push_back(m_config.replacement);
            return;
        }
        switch (set->type) {
        case SetType::Single94:
            m_text.push_back(set->table[byte - 0x21]);
            return;
        case SetType::Double94:
            if (!HasNext()) {
                // A lead without a trail ends the run and adds nothing, whereas RightCharacter
                // writes a replacement in that case.
                m_finished = true;
                return;
            }
            DoubleByte(byte, 0x21, *set, true);
            return;
        default:
            m_text.push_back(m_config.replacement);
        }
    }

    void HighCharacter(unsigned char byte)
    {
        const Iso2022Set* set = m_config.highSet;
        if (set == nullptr) {
            m_text.push_back(m_config.replacement);
            return;
        }
        if (set->type != SetType::ShiftJisHigh) {
            // The byte is 0x80 to 0x9F, so the index is 0 to 31, the whole control table.
            m_text.push_back(set->table[byte - 0x80]);
            return;
        }
        if (!HasNext()) {
            m_text.push_back(m_config.replacement);
            m_finished = true;
            return;
        }
        // The trail is consumed before it is judged: a bad pair costs two bytes and gives one
        // replacement.
        const unsigned char trail = Byte(m_bytes, m_position++);
        m_text.push_back(ShiftJisCell(byte, trail));
    }

    // One lead covers two rows, and the trail chooses between them: below 0x9F the first, from
    // 0x9F the second. For 0x88 0x9F the row is 0x18 * 2 - 0 - 0x21 = 15 and the column 0, cell
    // 1410. For 0x81 0x40 the row is 0x11 * 2 - 1 - 0x21 = 0 and the column 0.
    char16_t ShiftJisCell(unsigned char lead, unsigned char trail) const
    {
        const int odd = trail < 0x9F ? 1 : 0;
        const int row = (lead - 0x70) * 2 - odd - 0x21;
        int column = 0;
        if (trail <= 0x7F) {
            column = trail - 0x1F - 0x21;
        } else if (trail <= 0x9E) {
            // The offset is one larger than in the branch above, so the columns run on: 0x7E gives
            // 62 and 0x80 gives 63.
            column = trail - 0x20 - 0x21;
        } else {
            column = trail - 0x7E - 0x21;
        }
        constexpr int kCells = static_cast<int>(kSetSize);
        // The arithmetic is signed so that bad input shows as a negative number: lead 0x80 gives
        // row -1 or -2, and a trail below 0x40 a negative column.
        if (row < 0 || row >= kCells || column < 0 || column >= kCells) {
            return m_config.replacement;
        }
        return kJisX0208[row * kCells + column];
    }

    void RightCharacter(unsigned char byte, const Iso2022Set* set)
    {
        if (set == nullptr) {
            m_text.push_back(m_config.replacement);
            return;
        }
        // The right half runs from 0xA0 to 0xFF, two bytes more than there are cells. For a
        // double-byte set the result is passed on instead of returning at once, so that the trail
        // is still consumed.
        const bool inRows = InRange(byte, 0xA1, 0xFE);
        switch (set->type) {
        case SetType::Single94:
            m_text.push_back(inRows ? set->table[byte - 0xA1] : m_config.replacement);
            return;
        case SetType::Double94:
            if (!HasNext()) {
                m_text.push_back(m_config.replacement);
                m_finished = true;
                return;
            }
            DoubleByte(byte, 0xA1, *set, inRows);
            return;
        case SetType::Control:
            return;
        default:
            m_text.push_back(m_config.replacement);
        }
    }

    std::string_view m_bytes;
    const PresetConfig& m_config;
    const Iso2022Set* m_registers[4];
    // Register for bytes 0x21 to 0x7E.
    int m_gl = 0;
    // Register for bytes from 0xA0. The escapes can set it to 1, 2 or 3, never back to 0.
    int m_gr = 1;
    // The register for the next character only: 2, 3 or kNoShift.
    int m_singleShift = kNoShift;
    size_t m_position = 0;
    // Set when the input ends inside an escape or a pair; Run then stops.
    bool m_finished = false;
    std::u16string m_text;
};

// ---- the double-byte code pages ----

// Shared shape of the GBK, Big5 and Korean decoders: single bytes below
// singleLimit, 0xFF as "?", and a lead from 0x81 paired with the next byte.
template <class Single, class Pair>
std::u16string DecodeDoubleByte(std::string_view bytes, unsigned singleLimit, Single single, Pair pair)
{
    std::u16string text;
    text.reserve(bytes.size());
    const size_t size = bytes.size();
    size_t i = 0;
    while (i < size) {
        const unsigned char byte = Byte(bytes, i++);
        // The limit itself is a single byte. With 0x80 the leads that reach pair are 0x81 to 0xFE,
        // so the row offset lead - 0x81 cannot wrap below zero.
        if (byte <= singleLimit) {
            text.push_back(single(byte));
            continue;
        }
        if (byte == 0xFF) {
            text.push_back(kQuestionMark);
            continue;
        }
        // A lead as the last byte gives one question mark.
        if (i == size) {
            text.push_back(kQuestionMark);
            break;
        }
        const unsigned char trail = Byte(bytes, i++);
        // A zero trail never reaches pair: the two bytes together become one U+0000.
        text.push_back(trail == 0x00 ? char16_t{0} : pair(byte, trail));
    }
    return text;
}

}  // namespace

void InitIso2022Sets()
{
    // The designation map and its sets are constant data; nothing to build.
}

std::u16string DecodeIso2022(std::string_view bytes, Iso2022Preset preset)
{
    // A fresh decoder for each call: text cut into pieces would start again from the preset's
    // registers, with any designation or pending shift lost.
    return Iso2022Decoder(bytes, ConfigOf(preset)).Run();
}

std::u16string DecodeGbk(std::string_view bytes)
{
    return DecodeDoubleByte(
        bytes, 0x80, [](unsigned char byte) { return byte == 0x80 ? kEuro : char16_t{byte}; },
        [](unsigned char lead, unsigned char trail) {
            if (lead <= 0xFD && InRange(trail, 0x40, 0xFE) && trail != 0x7F) {
                // The columns count straight on from 0x40, so 0x7F keeps an unused one. For 0xB0
                // 0xA1 the row is 47 and the column 97; DecodeHz reaches the same cell from 0x30
                // 0x21.
                return kGbk[(lead - 0x81) * kGbkTrails + (trail - 0x40)];
            }
            return kQuestionMark;
        });
}

std::u16string DecodeBig5(std::string_view bytes)
{
    return DecodeDoubleByte(
        bytes, 0x80, [](unsigned char byte) { return char16_t{byte}; },
        [](unsigned char lead, unsigned char trail) {
            // Leads up to 0xFE are accepted without a further test, so the table must hold a row
            // for each from 0x81.
            const size_t row = (lead - 0x81) * kBig5Trails;
            if (InRange(trail, 0x40, 0x7E)) {
                return kBig5[row + (trail - 0x40)];
            }
            if (InRange(trail, 0xA1, 0xFE)) {
                // Closes the gap between the two trail ranges: 0x7E is column 62 and 0xA1 is 0xA1
                // - 0x62 = 63. The last, 0xFE, is column 156.
                return kBig5[row + (trail - 0x62)];
            }
            return kQuestionMark;
        });
}

std::u16string DecodeKorean(std::string_view bytes)
{
    return DecodeDoubleByte(
        bytes, 0x80, [](unsigned char byte) { return byte == 0x5C ? kWon : char16_t{byte}; },
        [](unsigned char lead, unsigned char trail) {
            // Trails between 0x41 and 0xFE are looked up without a gap, as columns 0 to 189. A
            // trail outside gives a question mark and is not read again as a character.
            if (InRange(trail, 0x41, 0xFE)) {
                return kKorean[(lead - 0x81) * kKoreanTrails + (trail - 0x41)];
            }
            return kQuestionMark;
        });
}

// Starts in ASCII mode, and "~{" and "~}" switch to and from two-byte mode. Pairs are consumed
// whole, so a tilde that is the second byte of a pair is never taken for the start of a switch.
std::u16string DecodeHz(std::string_view bytes)
{
    std::u16string text;
    text.reserve(bytes.size());
    const size_t size = bytes.size();
    bool gbMode = false;
    size_t i = 0;
    while (i < size) {
        const unsigned char byte = Byte(bytes, i);
        const unsigned char next = i + 1 < size ? Byte(bytes, i + 1) : 0;
        // Tells a real zero byte from the zero that next holds at the end of the input.
        const bool hasNext = i + 1 < size;
        // Tested before the mode, so a repeated or unmatched switch is swallowed too and adds no
        // text.
        if (byte == '~' && hasNext && (next == '{' || next == '}')) {
            gbMode = next == '{';
            i += 2;
            continue;
        }
        if (!gbMode) {
            if (byte == '~' && hasNext && next == '~') {
                text.push_back(u'~');
                i += 2;
            } else if (byte == '~' && hasNext && next == '\n') {
                i += 2;  // line continuation
            } else {
                // A tilde that starts no known sequence is kept as it is.
                text.push_back(byte);
                ++i;
            }
            continue;
        }
        // In two-byte mode, line ends, spaces, bytes from 0x7F and a lone last byte pass through
        // singly, so the pairs after them start afresh.
        if (!InRange(byte, 0x21, 0x7E) || !hasNext) {
            text.push_back(byte);
            ++i;
            continue;
        }
        // The first byte could start a pair but the second cannot end one, so both are kept as
        // single characters.
        if (!InRange(next, 0x21, 0x7E)) {
            text.push_back(byte);
            text.push_back(next);
            i += 2;
            continue;
        }
        // GB 2312 bytes raised by 0x80 into the GBK table; a first byte of
        // 0x7E would be the lead 0xFE, which the table does not hold.
        text.push_back(byte <= 0x7D ? kGbk[(byte - 0x01) * kGbkTrails + (next + 0x40)] : kQuestionMark);
        i += 2;
    }
    return text;
}
