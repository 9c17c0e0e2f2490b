#include "framework/CaseFold.h"

#include "framework/Utf8.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace {

void FoldAscii(std::string_view run, std::string& folded)
{
    for (const char c : run) {
        folded += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

void FoldCharacters(std::string_view run, std::string& folded)
{
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(run.data(), static_cast<int32_t>(run.size())));
    text.foldCase(U_FOLD_CASE_DEFAULT);
    text.toUTF8String(folded);
}

}  // namespace

std::string CaseFold::Of(std::string_view text)
{
    std::string folded;
    folded.reserve(text.size());
    size_t position = 0;
    while (position < text.size()) {
        const size_t ascii = Utf8::AsciiEnd(text, position);
        FoldAscii(text.substr(position, ascii - position), folded);
        position = ascii;
        const size_t wellFormed = Utf8::WellFormedEnd(text, position);
        if (wellFormed > position) {
            FoldCharacters(text.substr(position, wellFormed - position), folded);
            position = wellFormed;
        } else if (position < text.size()) {
            folded += text[position++];
        }
    }
    return folded;
}
