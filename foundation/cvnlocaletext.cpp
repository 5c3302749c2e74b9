// Locale-aware case mapping and collation on ICU. Each thread keeps its own two collators (case-sensitive and
// case-insensitive) for the locale it last used, since opening one is costly and a collator is not shared.
#include "foundation/cvnlocaletext.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>

#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include "foundation/cvnexception.h"

namespace {

// Maps case and compares text by the rules of one process-wide locale name. SetTextLocale stores
// the name under the mutex and raises a version number; a thread's next comparison finds that
// number different from the one kept with its own collators and opens both again. Case mapping
// keeps nothing between calls and fetches the name each time. A collator that cannot be opened, or
// text that cannot be mapped, raises an exception.
std::mutex LocaleMutex;
std::string LocaleName;              // empty: ICU's default
std::atomic<uint32_t> LocaleVersion{1}; // changes with every SetTextLocale

struct TCollatorCloser {
    void operator()(UCollator* ACollator) const { ucol_close(ACollator); }
};
using TCollatorPtr = std::unique_ptr<UCollator, TCollatorCloser>;

struct TThreadCollators {
    // LocaleVersion starts at 1, so 0 marks a new thread's pair as stale and its first comparison
    // opens the collators.
    uint32_t Version = 0;
    TCollatorPtr Exact;
    TCollatorPtr Folded;
};

const UChar* UData(std::u16string_view AText) { return reinterpret_cast<const UChar*>(AText.data()); }

// The C and POSIX locales (ICU's "en_US_POSIX") collate by code point, upper case before lower case even at the
// strength that ignores case: there the root collation serves, so that ignoring case works as in every other locale.
std::string CollationLocale(const std::string& ALocale)
{
    char canonical[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_canonicalize(ALocale.c_str(), canonical, sizeof canonical, &status);
    // A name that cannot be canonicalized is passed on as given, which leaves the verdict to
    // ucol_open.
    if (U_FAILURE(status))
        return ALocale;
    char variant[ULOC_FULLNAME_CAPACITY] = {};
    char language[ULOC_LANG_CAPACITY] = {};
    UErrorCode variantStatus = U_ZERO_ERROR;
    UErrorCode languageStatus = U_ZERO_ERROR;
    uloc_getVariant(canonical, variant, sizeof variant, &variantStatus);
    uloc_getLanguage(canonical, language, sizeof language, &languageStatus);
    const std::string_view variantName(variant);
    const std::string_view languageName(language);
    // "en_US_POSIX" has the variant "POSIX" and becomes "root"; "de_DE" has no variant and the
    // language "de", so it is returned unchanged.
    if (variantName == "POSIX" || languageName == "c" || languageName == "posix")
        return "root";
    return ALocale;
}

TCollatorPtr OpenCollator(const std::string& ALocale, bool AIgnoreCase)
{
    UErrorCode status = U_ZERO_ERROR;
    // The smart pointer takes the handle before the status is checked, so the throw below cannot
    // leak it. Falling back to a parent or root collation is only a warning in ICU, not a failure.
    TCollatorPtr collator(ucol_open(CollationLocale(ALocale).c_str(), &status));
    if (U_FAILURE(status) || !collator)
        throw Exception(u"The collation of the locale " + UTF8ToString(ALocale) + u" is not available");
    // Secondary strength: letters and accents count, letter case does not.
    if (AIgnoreCase)
        ucol_setStrength(collator.get(), UCOL_SECONDARY);
    return collator;
}

UCollator* Collator(bool AIgnoreCase)
{
    thread_local TThreadCollators collators;
    const uint32_t version = LocaleVersion.load(std::memory_order_acquire);
    // The version is read before the name. If the locale changes in between, new collators are
    // filed under the old number and merely opened once more; the other order could file old ones
    // under the new number. The version is stored last, so a throwing open is retried by the next
    // call.
    if (collators.Version != version) {
        const std::string locale = GetTextLocale();
        collators.Exact = OpenCollator(locale, false);
        collators.Folded = OpenCollator(locale, true);
        collators.Version = version;
    }
    return AIgnoreCase ? collators.Folded.get() : collators.Exact.get();
}

using TCaseFunction = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

String MapCase(std::u16string_view AText, TCaseFunction AFunction)
{
    if (AText.empty())
        return String();
    const std::string locale = GetTextLocale();
    const auto length = static_cast<int32_t>(AText.size());
    String result(AText.size(), u'\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = AFunction(reinterpret_cast<UChar*>(result.data()), length, UData(AText), length,
                               locale.c_str(), &status);
    // The first try assumes the length stays the same. Upper-casing "ß" needs 2 units where 1 was
    // offered, so ICU reports the overflow and returns 2, and the second call gets a buffer of
    // that size. The status must be reset first, because ICU functions do nothing when handed a
    // failure.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.assign(static_cast<size_t>(needed), u'\0');
        status = U_ZERO_ERROR;
        needed = AFunction(reinterpret_cast<UChar*>(result.data()), needed, UData(AText), length, locale.c_str(),
                           &status);
    }
    if (U_FAILURE(status))
        throw Exception(u"The text could not be case-mapped");
    // A mapping may also shorten the text; this cuts off the unused zeros.
    result.resize(static_cast<size_t>(needed));
    return result;
}

int Collate(std::u16string_view A, std::u16string_view B, bool AIgnoreCase)
{
    const UCollationResult result = ucol_strcoll(Collator(AIgnoreCase), UData(A), static_cast<int32_t>(A.size()),
                                                 UData(B), static_cast<int32_t>(B.size()));
    return result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
}

} // namespace

std::string GetTextLocale()
{
    {
        std::lock_guard<std::mutex> lock(LocaleMutex);
        if (!LocaleName.empty())
            return LocaleName;
    }
    return uloc_getDefault();
}

void SetTextLocale(std::string_view AName)
{
    std::lock_guard<std::mutex> lock(LocaleMutex);
    LocaleName.assign(AName);
    // Raised while the mutex is still held and after the name is in place, so a thread that sees
    // the new number also reads the new name.
    LocaleVersion.fetch_add(1, std::memory_order_acq_rel);
}

String LocaleUpperCase(std::u16string_view AText) { return MapCase(AText, &u_strToUpper); }

String LocaleLowerCase(std::u16string_view AText) { return MapCase(AText, &u_strToLower); }

int LocaleCompareStr(std::u16string_view A, std::u16string_view B) { return Collate(A, B, false); }

int LocaleCompareText(std::u16string_view A, std::u16string_view B) { return Collate(A, B, true); }
