#include "framework/NameKey.h"

#include "framework/StdException.h"

#include <memory>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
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
// dotted I adds nothing a reader sees on a letter that has its dot.
void DropDotAboveOnDottedLetters(icu::UnicodeString& text)
{
    static const icu::UnicodeString kDottedI = icu::UnicodeString::fromUTF8("i\u0307");
    static const icu::UnicodeString kDottedJ = icu::UnicodeString::fromUTF8("j\u0307");
    text.findAndReplace(kDottedI, u"i");
    text.findAndReplace(kDottedJ, u"j");
}

}  // namespace

std::string NameKey::Of(std::string_view name)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) {
        throw StdException(std::string("NameKey - no NFKC data - ") + u_errorName(status));
    }
    icu::UnicodeString text = nfkc->normalize(icu::UnicodeString::fromUTF8(name), status);
    text.foldCase();
    icu::UnicodeString skeleton;
    uspoof_getSkeletonUnicodeString(&SpoofChecker(), 0, text, skeleton, &status);
    if (U_FAILURE(status)) {
        throw StdException(std::string("NameKey - no skeleton - ") + u_errorName(status));
    }
    DropDotAboveOnDottedLetters(skeleton);
    std::string key;
    skeleton.toUTF8String(key);
    return key;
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
