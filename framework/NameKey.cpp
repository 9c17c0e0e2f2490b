#include "framework/NameKey.h"

#include "framework/StdException.h"

#include <algorithm>
#include <memory>
#include <set>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

namespace {

struct SpoofCheckerClose {
    void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};

// A configured checker may be shared by threads for its skeletons.
const USpoofChecker& SpoofChecker()
{
    static const std::unique_ptr<USpoofChecker, SpoofCheckerClose> checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<USpoofChecker, SpoofCheckerClose> opened(uspoof_open(&status));
        if (U_FAILURE(status)) {
            throw StdException(std::string("NameKey - no spoof checker - ") + u_errorName(status));
        }
        return opened;
    }();
    return *checker;
}

// The dot above that full case folding leaves after the "i" of a capital
// dotted I adds nothing a reader sees on a letter that has its dot. Every
// dot goes, however many follow: one removal uncovers the next.
void DropDotAboveOnDottedLetters(icu::UnicodeString& text)
{
    static const icu::UnicodeString kDottedI = icu::UnicodeString::fromUTF8("i\u0307");
    static const icu::UnicodeString kDottedJ = icu::UnicodeString::fromUTF8("j\u0307");
    int32_t length = 0;
    do {
        length = text.length();
        text.findAndReplace(kDottedI, u"i");
        text.findAndReplace(kDottedJ, u"j");
    } while (text.length() != length);
}

}  // namespace

namespace {

// Rounds beyond one per character of the first key: every character seen
// so far settles within three rounds, so the bound only guards a thread
// against data that would never settle.
constexpr size_t kSpareRounds = 8;

icu::UnicodeString Skeleton(const icu::UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString skeleton;
    uspoof_getSkeletonUnicodeString(&SpoofChecker(), 0, text, skeleton, &status);
    if (U_FAILURE(status)) {
        throw StdException(std::string("NameKey - no skeleton - ") + u_errorName(status));
    }
    return skeleton;
}

icu::UnicodeString Round(const icu::UnicodeString& text);

// The least key of the cycle the rounds run through from this one.
icu::UnicodeString LeastOfCycle(const icu::UnicodeString& start)
{
    icu::UnicodeString least = start;
    for (icu::UnicodeString key = Round(start); key != start; key = Round(key)) {
        least = std::min(least, key);
    }
    return least;
}

// One round: compatibility forms joined, case folded, the skeleton taken.
icu::UnicodeString Round(const icu::UnicodeString& text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) {
        throw StdException(std::string("NameKey - no NFKC data - ") + u_errorName(status));
    }
    icu::UnicodeString folded = nfkc->normalize(text, status);
    folded.foldCase();
    icu::UnicodeString key = Skeleton(folded);
    DropDotAboveOnDottedLetters(key);
    return key;
}

}  // namespace

std::string NameKey::Of(std::string_view name)
{
    // A skeleton may hold capitals ("0" becomes "O", Cherokee letters Latin
    // ones): rounds run until the key is its own key, so look-alikes that
    // differ in case meet, and a key never depends on whether it was one.
    // Should rounds ever come back to a key seen before, the least key of
    // the cycle is the key: the same whichever member a name reaches.
    icu::UnicodeString key = Round(icu::UnicodeString::fromUTF8(name));
    std::set<icu::UnicodeString> seen{key};
    const size_t rounds = static_cast<size_t>(key.countChar32()) + kSpareRounds;
    for (size_t round = 0; round < rounds; ++round) {
        icu::UnicodeString next = Round(key);
        if (next == key) {
            break;
        }
        if (!seen.insert(next).second) {
            key = LeastOfCycle(next);
            break;
        }
        key = std::move(next);
    }
    std::string bytes;
    key.toUTF8String(bytes);
    return bytes;
}

bool NameKey::HasLetterOrDigit(std::string_view name)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) {
        throw StdException(std::string("NameKey - no NFKC data - ") + u_errorName(status));
    }
    const icu::UnicodeString text = nfkc->normalize(icu::UnicodeString::fromUTF8(name), status);
    for (int32_t at = 0; at < text.length(); at = text.moveIndex32(at, 1)) {
        if (u_isalnum(text.char32At(at)) != 0) {
            return true;
        }
    }
    return false;
}

std::string NameKey::Initial(std::string_view name)
{
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    if (text.isEmpty()) {
        return "";
    }
    icu::UnicodeString initial(text.char32At(0));
    initial.toUpper(icu::Locale::getRoot());
    std::string bytes;
    initial.toUTF8String(bytes);
    return bytes;
}
