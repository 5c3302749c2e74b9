// The engine's environment: locales, code pages, ICU collation and the system services.
#include "hlv/common/hlvenv.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <unicode/ucol.h>

#include "foundation/cvncodepage.h"
#include "foundation/cvnlcid.h"
#include "foundation/cvnos.h"
#include "foundation/cvnthread.h"
#include "hlv/common/hlvstring.h"
#include "platform/dynlib.h"

namespace hlv {

// Supplies locale lookup, collation, text conversion and system services, mostly as static calls.
// The locale list belongs to the single object from Instance, which fills it before handing it
// out. Comparison folds the texts first when kana or width flags ask for it, then either compares
// code units or borrows a cached ICU collator. Collators and loaded libraries live in process-wide
// maps, each behind its own mutex, and the temporary folder has a third. This atomic is the code
// page that conversions use when a caller passes 0, read afresh on each call.
std::atomic<int32_t> THLVEnvironment::FAnsiCodePage{1252};

namespace {

struct TCollatorCloser {
    void operator()(UCollator* ACollator) const { ucol_close(ACollator); }
};

// ---- Collators, one per locale value (ICU collators compare from several threads at once) -------------------------

std::mutex CollatorLock;

// Returns the cached collator for this exact value, building it on first use. The lock covers only
// lookup and creation; the comparison runs after it is released. That works because entries are
// never erased or replaced, so a returned pointer stays valid. Throws Exception when ICU cannot
// open the collation.
const UCollator* Collator(int32_t ALocaleValue)
{
    std::lock_guard<std::mutex> guard(CollatorLock);
    static std::map<int32_t, std::unique_ptr<UCollator, TCollatorCloser>> collators;
    const auto found = collators.find(ALocaleValue);
    if (found != collators.end())
        return found->second.get();
    // The first lookup keeps the sort identifier in bits 16-19, so an alternative order such as
    // 66567 (0x10407) can be found under its own entry. If the table has none, the second drops it
    // and tries the language alone, here 1031 (0x407).
    const TCVNLocaleInfo* info = FindLocaleByLCID(static_cast<uint32_t>(ALocaleValue & 0xFFFFF));
    if (info == nullptr)
        info = FindLocaleByLCID(static_cast<uint32_t>(ALocaleValue & 0xFFFF));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCollator, TCollatorCloser> collator(ucol_open(info != nullptr ? info->ICUName : "", &status));
    if (U_FAILURE(status) || collator == nullptr)
        throw Exception(FormatText(u"Cannot open the collation of locale %s", {IntegerToStr(ALocaleValue)}));
    const bool caseInsensitive = BitInSet(ALocaleValue, HLV_COLLATION_CASE_INSENSITIVE);
    const bool accentInsensitive = BitInSet(ALocaleValue, HLV_COLLATION_ACCENT_INSENSITIVE);
    status = U_ZERO_ERROR;
    // ICU strengths are cumulative: primary sees base letters, secondary adds accents, tertiary
    // adds case. Ignoring accents alone therefore needs primary strength plus the separate case
    // level, or the case difference between "a" and "A" would vanish as well.
    if (accentInsensitive) {
        ucol_setStrength(collator.get(), UCOL_PRIMARY);
        if (!caseInsensitive)
            ucol_setAttribute(collator.get(), UCOL_CASE_LEVEL, UCOL_ON, &status);
    } else
        ucol_setStrength(collator.get(), caseInsensitive ? UCOL_SECONDARY : UCOL_TERTIARY);
    // The collator enters the map only once it is fully configured, so a failed open leaves no
    // entry behind and the next call tries again.
    return (collators[ALocaleValue] = std::move(collator)).get();
}

// Katakana to hiragana and full-width forms to plain ones, for the kana- and width-insensitive collations.
String FoldForCollation(std::u16string_view AText, bool AKana, bool AWidth)
{
    String out(AText);
    // Each replacement is one code unit for one, so the length never changes. Full-width U+FF21
    // becomes 0xFF21 - 0xFF01 + 0x21 = 0x41, "A"; katakana U+30A2 becomes U+3042. The ideographic
    // space U+3000 lies outside the full-width block and needs its own case.
    for (auto& c : out) {
        if (AWidth && c >= 0xFF01 && c <= 0xFF5E)
            c = static_cast<char16_t>(c - 0xFF01 + 0x21);
        else if (AWidth && c == 0x3000)
            c = u' ';
        if (AKana && c >= 0x30A1 && c <= 0x30F6)
            c = static_cast<char16_t>(c - 0x60);
    }
    return out;
}

// ---- Libraries ---------------------------------------------------------------------------------------------------

std::mutex LibraryLock;
// The handle table, built on first use. Callers hold LibraryLock for as long as they use the
// reference or an iterator into it.
std::map<int32_t, std::unique_ptr<TPlatformLibrary>>& Libraries()
{
    static std::map<int32_t, std::unique_ptr<TPlatformLibrary>> libraries;
    return libraries;
}

// An unset or empty HOME falls back to the password entry of the effective user, then to "/", so
// the result is never an unset value.
String HomeDirectory()
{
    if (const char* home = getenv("HOME"); home != nullptr && *home != 0)
        return UTF8ToString(home);
    struct passwd pw;
    struct passwd* result = nullptr;
    char buffer[4096];
    // The strings in pw point into buffer, so they must be converted before this function returns.
    // A zero return code with a null result means that no entry exists, hence both tests.
    if (getpwuid_r(geteuid(), &pw, buffer, sizeof(buffer), &result) == 0 && result != nullptr)
        return UTF8ToString(result->pw_dir);
    return u"/";
}

// Accepts only absolute paths. A relative value gives the same empty string as an unset variable,
// which sends callers to their default folder.
String EnvironmentFolder(const char* AName)
{
    const char* value = getenv(AName);
    return value != nullptr && *value == '/' ? UTF8ToString(value) : String();
}

} // namespace

// ---- Locales -----------------------------------------------------------------------------------------------------

THLVEnvironment::~THLVEnvironment() = default;

// The initialisation of a function-local static runs once, and other threads arriving meanwhile
// wait for it, so none sees a half-filled locale list. The object is never deleted and so remains
// usable while other statics are being destroyed at exit.
THLVEnvironment& THLVEnvironment::Instance()
{
    static THLVEnvironment* instance = [] {
        auto* environment = new THLVEnvironment();
        environment->Initialize();
        return environment;
    }();
    return *instance;
}

// Clearing first keeps a repeated call from duplicating entries, but it also destroys every
// THLVLocale handed out earlier by reference.
void THLVEnvironment::LoadLocales()
{
    FLocales.clear();
    for (const auto& info : LocaleTable()) {
        if (info.LCID > 0xFFFF)
            continue; // alternative sort orders are not listed by the system
        String shortName = ASCIIToString(info.ShortName);
        const int32_t id = static_cast<int32_t>(info.LCID);
        // The two members of each pair share a primary language: 1068 and 2092 both have 44, with
        // sublanguages 1 and 2. The suffix keeps their short names apart, which matters because
        // name lookup stops at the first match.
        if (id == 1068 || id == 1091)
            shortName += u"L";
        else if (id == 2092 || id == 2115)
            shortName += u"C";
        FLocales.push_back(std::make_unique<THLVLocale>(id, LocaleDisplayName(info), shortName));
        // Primary language 7 with sublanguage 1 is 1031. The phone book order is the same language
        // with sort identifier 1, 65536 + 1031 = 66567; it is added by hand because the loop skips
        // everything above 0xFFFF.
        if (PrimaryLanguageID(id) == 7 && SubLanguageID(id) == 1)
            FLocales.push_back(std::make_unique<THLVLocale>(66567, u"German (German Phone Book)", u"DEP"));
    }
}

// Matches the whole identifier, so collation flags must be cleared beforehand. The result is owned
// by FLocales; nullptr means not listed.
const THLVLocale* THLVEnvironment::FindLocale(int32_t AID) const
{
    for (const auto& locale : FLocales)
        if (locale->ID() == AID)
            return locale.get();
    return nullptr;
}

bool THLVEnvironment::ValidLocale(int32_t ALocaleID) const { return ALocaleID == 0 || FindLocale(ALocaleID) != nullptr; }

bool THLVEnvironment::ValidLocaleName(std::u16string_view ALocaleName, int32_t ACharacterSet) const
{
    if ((ACharacterSet == 0 && SameText(ALocaleName, u"ANSI")) || (ACharacterSet == 1 && SameText(ALocaleName, u"UNI")))
        return true;
    for (const auto& locale : FLocales)
        if (SameText(locale->ShortName(), ALocaleName))
            return true;
    return false;
}

// Returns 0 both for the plain character set and for an unknown name; ValidLocaleName tells the
// two apart.
int32_t THLVEnvironment::ConvertLocaleNameToID(std::u16string_view ALocaleName, int32_t ACharacterSet) const
{
    if ((ACharacterSet == 0 && SameText(ALocaleName, u"ANSI")) || (ACharacterSet == 1 && SameText(ALocaleName, u"UNI")))
        return 0;
    for (const auto& locale : FLocales)
        if (SameText(locale->ShortName(), ALocaleName))
            return locale->ID();
    return 0;
}

String THLVEnvironment::ConvertIDToLocaleName(int32_t ALocaleID, int32_t ACharacterSet) const
{
    if (ALocaleID == 0)
        return ACharacterSet == 0 ? u"ANSI" : ACharacterSet == 1 ? u"UNI" : u"";
    const THLVLocale* locale = FindLocale(ALocaleID);
    return locale != nullptr ? locale->ShortName() : String();
}

// The character set's name takes index 0, so the locale at Locales(i) appears at AList[i + 1].
void THLVEnvironment::GetLocaleNames(TStringArray& AList, int32_t ACharacterSet) const
{
    AList.clear();
    AList.push_back(ACharacterSet == 0 ? u"ANSI" : ACharacterSet == 1 ? u"UNI" : u"");
    for (const auto& locale : FLocales)
        AList.push_back(locale->ShortName());
}

String THLVEnvironment::GetCollationName(int32_t AID, int32_t ACharacterSet) const
{
    int32_t id = AID;
    // The flags are cleared in a copy, since the lookup needs the bare identifier while the loop
    // below still tests the flags in AID. For 0x300409 the lookup uses 1033, and bits 20 and 21
    // append "_CI_AI".
    ClearCollationFlags(id);
    String name = ConvertIDToLocaleName(id, ACharacterSet);
    static const std::pair<int32_t, const char16_t*> flags[] = {{HLV_COLLATION_CASE_INSENSITIVE, u"_CI"},
                                                                {HLV_COLLATION_ACCENT_INSENSITIVE, u"_AI"},
                                                                {HLV_COLLATION_KANA_INSENSITIVE, u"_KI"},
                                                                {HLV_COLLATION_WIDTH_INSENSITIVE, u"_WI"}};
    for (const auto& [bit, suffix] : flags)
        if (BitInSet(AID, bit))
            name += suffix;
    return name;
}

int32_t THLVEnvironment::LocaleToCodePage(int32_t ALocaleID)
{
    if (ALocaleID == 0)
        return 0;
    // The mask drops the collation flags but keeps the sort identifier.
    const TCVNLocaleInfo* info = FindLocaleByLCID(static_cast<uint32_t>(ALocaleID) & 0xFFFFF);
    return info != nullptr ? info->AnsiCodePage : 0;
}

int THLVEnvironment::CompareLocaleText(int32_t ALocaleValue, std::u16string_view A, std::u16string_view B)
{
    const bool kana = BitInSet(ALocaleValue, HLV_COLLATION_KANA_INSENSITIVE);
    const bool width = BitInSet(ALocaleValue, HLV_COLLATION_WIDTH_INSENSITIVE);
    // These strings own the text that A and B are redirected to, so they are declared at function
    // level to outlive the final comparison.
    String foldedA, foldedB;
    if (kana || width) {
        foldedA = FoldForCollation(A, kana, width);
        foldedB = FoldForCollation(B, kana, width);
        A = foldedA;
        B = foldedB;
    }
    // Only the language bits decide this, so a value holding nothing but flags also comes here.
    // The accent flag has no effect on this path.
    if ((ALocaleValue & 0xFFFF) == 0) {
        if (BitInSet(ALocaleValue, HLV_COLLATION_CASE_INSENSITIVE)) {
            // A may already view foldedA from the step above. The assignment can replace that
            // string's buffer, so both views must be set again afterwards.
            foldedA = UpperCaseText(A);
            foldedB = UpperCaseText(B);
            A = foldedA;
            B = foldedB;
        }
        // Code unit order is not code point order: surrogates start at 0xD800, so characters
        // beyond U+FFFF sort before U+E000 to U+FFFF.
        const int c = A.compare(B);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    const UCollationResult result =
        ucol_strcoll(Collator(ALocaleValue & 0xFFFFFF), reinterpret_cast<const UChar*>(A.data()),
                     static_cast<int32_t>(A.size()), reinterpret_cast<const UChar*>(B.data()), static_cast<int32_t>(B.size()));
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

uint32_t THLVEnvironment::CollationVersion(int32_t ALocaleValue)
{
    if ((ALocaleValue & 0xFFFF) == 0)
        return 0;
    UVersionInfo version{};
    ucol_getVersion(Collator(ALocaleValue & 0xFFFFFF), version);
    // Version bytes 1, 2, 3, 4 pack into 0x01020304. An all-zero version becomes 1, because 0 is
    // reserved for code unit ordering.
    const uint32_t result = static_cast<uint32_t>(version[0]) << 24 | static_cast<uint32_t>(version[1]) << 16 |
                            static_cast<uint32_t>(version[2]) << 8 | version[3];
    return result != 0 ? result : 1;
}

// ---- Code pages ----------------------------------------------------------------------------------------------------

String THLVEnvironment::MapStringToUnicode(std::string_view AValue, int32_t ACodePage)
{
    const size_t zero = AValue.find('\0');
    if (zero != std::string_view::npos)
        AValue = AValue.substr(0, zero);
    const int32_t codePage = ACodePage == 0 ? AnsiCodePage() : ACodePage;
    return TCVNCodePage::Find(static_cast<uint32_t>(codePage)).ToString(AValue);
}

std::string THLVEnvironment::MapStringToAnsi(std::u16string_view AValue, int32_t ACodePage)
{
    const size_t zero = AValue.find(u'\0');
    if (zero != std::u16string_view::npos)
        AValue = AValue.substr(0, zero);
    const int32_t codePage = ACodePage == 0 ? AnsiCodePage() : ACodePage;
    return TCVNCodePage::Find(static_cast<uint32_t>(codePage)).FromString(AValue);
}

// ---- System information --------------------------------------------------------------------------------------------

String THLVEnvironment::TempDirectory() { return GetTempDirectoryName(); }

String THLVEnvironment::TempFileName()
{
    static std::mutex lock;
    static std::string folder;
    std::lock_guard<std::mutex> guard(lock);
    struct stat st;
    // The folder is checked on each call and made again if it has disappeared. lstat does not
    // follow links, so a symbolic link at that path does not count as the directory.
    if (folder.empty() || lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::string pattern = StringToUTF8(TempDirectory()) + "hlv-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            RaiseLastError();
        folder = pattern;
    }
    std::string name = folder + "/hlvXXXXXX.tmp";
    // mkstemps replaces the six X characters in place; the 4 is the length of ".tmp", which must
    // stay untouched. The descriptor is closed because callers receive only the name, and the file
    // stays on disk.
    const int fd = mkstemps(name.data(), 4);
    if (fd < 0)
        RaiseLastError();
    close(fd);
    return UTF8ToString(name);
}

String THLVEnvironment::AppDataDirectory()
{
    const String folder = EnvironmentFolder("XDG_DATA_HOME");
    return folder.empty() ? HomeDirectory() + u"/.local/share" : folder;
}

String THLVEnvironment::CommonDataDirectory() { return GetCommonAppDataDir(); }

String THLVEnvironment::DocumentsDirectory()
{
    String folder = EnvironmentFolder("XDG_DOCUMENTS_DIR");
    if (!folder.empty())
        return folder;
    const String home = HomeDirectory();
    const String config = EnvironmentFolder("XDG_CONFIG_HOME");
    std::ifstream dirs(StringToUTF8((config.empty() ? home + u"/.config" : config) + u"/user-dirs.dirs"));
    std::string line;
    while (std::getline(dirs, line)) {
        const std::string key = "XDG_DOCUMENTS_DIR=\"";
        // The size test excludes a line consisting of the key alone, whose last character is the
        // opening quote rather than a closing one.
        if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"')
            continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        // For "$HOME/Papers", dropping the five characters of "$HOME" leaves "/Papers" to append
        // to the home folder. A value that is neither of this form nor absolute is passed over and
        // reading goes on.
        if (value.rfind("$HOME", 0) == 0)
            return home + UTF8ToString(value.substr(5));
        if (!value.empty() && value[0] == '/')
            return UTF8ToString(value);
    }
    return home + u"/Documents";
}

String THLVEnvironment::ModuleFileName()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    // readlink writes no terminating zero, so the text is bounded by the returned length.
    return n > 0 ? UTF8ToString(std::string_view(path, static_cast<size_t>(n))) : String();
}

String THLVEnvironment::ComputerName()
{
    char name[256] = {};
    // The zeroed buffer and the size reduced by one guarantee a terminator even if the host name
    // is cut off.
    if (gethostname(name, sizeof(name) - 1) != 0)
        return String();
    return UTF8ToString(name).substr(0, 15);
}

String THLVEnvironment::UserName()
{
    struct passwd pw;
    struct passwd* result = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &pw, buffer, sizeof(buffer), &result) == 0 && result != nullptr)
        return UTF8ToString(result->pw_name).substr(0, 256);
    return String();
}

uint32_t THLVEnvironment::ProcessID() { return static_cast<uint32_t>(getpid()); }
uint32_t THLVEnvironment::ThreadID() { return GetCurrentThreadID(); }
// errno belongs to the calling thread and later library calls may overwrite it, so read it
// directly after the failing call.
int32_t THLVEnvironment::LastError() { return errno; }
void THLVEnvironment::SetLastError(int32_t AValue) { errno = AValue; }
Currency THLVEnvironment::OSVersion() { return Currency::FromDouble(GetOSVersion()); }
uint32_t THLVEnvironment::TickCount() { return GetTicks(); }

uint32_t THLVEnvironment::CoarseTickCount()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    // The count is computed in 64 bits and then cut to 32, so it wraps about every 49.7 days.
    // CalcElapsedTime still works across one wrap because it subtracts unsigned: from 4294967290
    // to 10 gives 16.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

// ---- Operations ------------------------------------------------------------------------------------------------

String THLVEnvironment::ErrorMessage(int32_t AErrorCode) { return GetOSErrorMessage(AErrorCode); }

void THLVEnvironment::RaiseLastError() { RaiseLastOSError(); }

void THLVEnvironment::Sleep(uint32_t AMilliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
}

// The leading "::" selects the global function; without it the method would call itself endlessly.
void THLVEnvironment::YieldThread() { ::YieldThread(); }

bool THLVEnvironment::SelectDirectory(String&, void*) { return false; }

// Loading happens before the lock is taken, so a slow load does not hold up users of other
// libraries.
int32_t THLVEnvironment::LoadLibrary(std::u16string_view ALibraryFileName)
{
    std::unique_ptr<TPlatformLibrary> library;
    try {
        library = TPlatformLibrary::Load(StringToUTF8(ALibraryFileName));
    } catch (const Exception&) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(LibraryLock);
    auto& libraries = Libraries();
    // Takes the lowest free handle from 1 up, 0 being the failure value. With 1, 2 and 3 in use
    // and 2 freed, the next library gets 2, so a stale copy of a handle may later name another
    // library.
    int32_t handle = 1;
    while (libraries.count(handle) != 0)
        ++handle;
    libraries[handle] = std::move(library);
    return handle;
}

void THLVEnvironment::FreeLibrary(int32_t& AHandle)
{
    if (AHandle == 0)
        return;
    const int32_t handle = AHandle;
    AHandle = 0;
    // Declared outside the locked block so that the library is destroyed, and thereby unloaded,
    // after LibraryLock is released.
    std::unique_ptr<TPlatformLibrary> library;
    {
        std::lock_guard<std::mutex> guard(LibraryLock);
        auto found = Libraries().find(handle);
        if (found == Libraries().end())
            return;
        library = std::move(found->second);
        Libraries().erase(found);
    }
}

// The lock covers the lookup only, not later use of the address, so callers must not free the
// library while they may still call into it.
void* THLVEnvironment::GetFunctionPtr(int32_t AHandle, std::u16string_view AFunctionName)
{
    std::lock_guard<std::mutex> guard(LibraryLock);
    const auto found = Libraries().find(AHandle);
    if (found == Libraries().end())
        return nullptr;
    return found->second->Symbol(MapStringToAnsi(AFunctionName, 0).c_str());
}

} // namespace hlv
