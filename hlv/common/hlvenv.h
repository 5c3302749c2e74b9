// The engine's one door to the operating system: the list of locales with their short names (the engine's
// collation names), locale values with their collation flags, code pages and the conversion between 8-bit and
// UTF-16 text, ICU collation under those flags, well-known folders, identity, error texts, ticks, sleeping and
// yielding, and module libraries.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hlv/common/hlvcommon.h"

namespace hlv {

// ---- Locale values ----------------------------------------------------------------------------------------------
// A locale value: bits 0-15 the language identifier (primary language bits 0-9, sublanguage bits 10-15), bits 16-19
// the sort identifier, bits 20-23 the collation flags. Value 0 is the plain character set (binary ordering), named
// "ANSI" in the ANSI character set (0) and "UNI" in the Unicode character set (1).

constexpr int32_t HLV_COLLATION_CASE_INSENSITIVE = 20;
constexpr int32_t HLV_COLLATION_ACCENT_INSENSITIVE = 21;
constexpr int32_t HLV_COLLATION_KANA_INSENSITIVE = 22;
constexpr int32_t HLV_COLLATION_WIDTH_INSENSITIVE = 23;
constexpr int32_t HLV_COLLATION_FLAGS = 0x00F00000;

inline bool BitInSet(int32_t AValue, int32_t ABit) { return (static_cast<uint32_t>(AValue) >> ABit) & 1u; }
inline void IncludeBit(int32_t& AValue, int32_t ABit) { AValue = static_cast<int32_t>(static_cast<uint32_t>(AValue) | (1u << ABit)); }
inline void ExcludeBit(int32_t& AValue, int32_t ABit) { AValue = static_cast<int32_t>(static_cast<uint32_t>(AValue) & ~(1u << ABit)); }
inline void ClearCollationFlags(int32_t& ALocaleValue) { ALocaleValue &= ~HLV_COLLATION_FLAGS; }
// Sets in ATarget each collation flag set in ASource (it never clears one).
inline void CopyCollationFlags(int32_t ASource, int32_t& ATarget) { ATarget |= ASource & HLV_COLLATION_FLAGS; }
inline int32_t MakeLocaleID(int32_t ALanguageID, int32_t ASortID) { return (ASortID << 16) | (ALanguageID & 0xFFFF); }
inline int32_t MakeLanguageID(int32_t APrimary, int32_t ASub) { return ((ASub << 10) | APrimary) & 0x3FFFF; }
inline int32_t PrimaryLanguageID(int32_t AValue) { return AValue & 0x3FF; }
inline int32_t SubLanguageID(int32_t AValue) { return (AValue >> 10) & 0x3F; }

// One locale of the list.
class THLVLocale : public THLVBaseObject {
public:
    THLVLocale(int32_t AID, String AName, String AShortName)
        : FID(AID), FName(std::move(AName)), FShortName(std::move(AShortName))
    {
    }
    int32_t ID() const { return FID; }
    void SetID(int32_t AValue) { FID = AValue; }
    // The language's name for people ("English (United States)").
    const String& Name() const { return FName; }
    void SetName(const String& AValue) { FName = AValue; }
    // The three-letter abbreviation, or one of the marked names (Azeri and Uzbek, "DEP").
    const String& ShortName() const { return FShortName; }
    void SetShortName(const String& AValue) { FShortName = AValue; }

private:
    int32_t FID;
    String FName;
    String FShortName;
};

enum THLVOSPlatform { opUnknown, opWindows9x, opWindowsNT };

// The process-wide environment. Its locale list is filled once (Initialize) and only read afterwards; everything
// else is a stateless call and may be made from any thread.
class THLVEnvironment : public THLVBaseObject {
public:
    THLVEnvironment() = default;
    ~THLVEnvironment() override;

    // The process-wide object, created and initialised on first use.
    static THLVEnvironment& Instance();

    // Fills the locale list from the foundation's locale table: the specific locales in LCID order, with the
    // Latin and Cyrillic Azeri and Uzbek marked "L" and "C" (1068, 1091; 2092, 2115) and German (German Phone
    // Book) 66567 "DEP" after German (Germany).
    virtual void LoadLocales();
    virtual void Initialize() { LoadLocales(); }

    int32_t NumLocales() const { return static_cast<int32_t>(FLocales.size()); }
    const THLVLocale& Locales(int32_t AIndex) const { return *FLocales.at(static_cast<size_t>(AIndex)); }

    // ---- Locales and collations ---------------------------------------------------------------------------------
    bool ValidLocale(int32_t ALocaleID) const;
    bool ValidLocaleName(std::u16string_view ALocaleName, int32_t ACharacterSet) const;
    int32_t ConvertLocaleNameToID(std::u16string_view ALocaleName, int32_t ACharacterSet) const;
    String ConvertIDToLocaleName(int32_t ALocaleID, int32_t ACharacterSet) const;
    // "ANSI" or "UNI" (empty for another character set), then every locale's short name.
    void GetLocaleNames(TStringArray& AList, int32_t ACharacterSet) const;
    // The short name of the value without its flags, then "_CI", "_AI", "_KI", "_WI" for each flag set.
    String GetCollationName(int32_t AID, int32_t ACharacterSet) const;
    // The locale's ANSI code page; 0 for value 0, unknown locales and Unicode-only locales.
    static int32_t LocaleToCodePage(int32_t ALocaleID);

    // Compares two texts under a locale value with ICU (-1, 0, 1): case-insensitive compares at ICU's secondary
    // strength, accent-insensitive at the primary strength with the case level on unless also case-insensitive;
    // kana- and width-insensitive fold katakana to hiragana and full-width forms to their plain forms first. Value
    // 0 (no language) compares code units, case-insensitive through the engine's upper-case table.
    static int CompareLocaleText(int32_t ALocaleValue, std::u16string_view A, std::u16string_view B);
    // The version of the collator behind a locale value (ICU's four version bytes, never 0); 0 for value 0, which
    // compares code units. Sorted data built under one version may be out of order under another.
    static uint32_t CollationVersion(int32_t ALocaleValue);

    // ---- Code pages ---------------------------------------------------------------------------------------------
    // The system's default ANSI code page of conversions with code page 0: a setting, 1252 by default.
    static int32_t AnsiCodePage() { return FAnsiCodePage.load(); }
    static void SetAnsiCodePage(int32_t AValue) { FAnsiCodePage.store(AValue); }
    // 8-bit text in ACodePage (0: the default) to UTF-16, up to the first zero byte. Unknown code pages raise.
    static String MapStringToUnicode(std::string_view AValue, int32_t ACodePage);
    // UTF-16 to ACodePage, characters it cannot hold becoming "?", up to the first zero character.
    static std::string MapStringToAnsi(std::u16string_view AValue, int32_t ACodePage);

    // ---- System information -------------------------------------------------------------------------------------
    // $TMPDIR or /tmp, with a trailing "/".
    static String TempDirectory();
    // A new, empty file "hlvXXXXXX.tmp" of mode 0600 in a private folder (mode 0700) of this process under
    // TempDirectory, created exclusively: its name cannot be guessed or taken over by another user.
    static String TempFileName();
    static String WindowsDirectory() { return u"/"; }
    static String SystemDirectory() { return u"/usr/lib"; }
    // $XDG_DATA_HOME, else ~/.local/share.
    static String AppDataDirectory();
    // $CVN_COMMON_APPDATA, else /var/lib.
    static String CommonDataDirectory();
    // $XDG_DOCUMENTS_DIR, else the folder of ~/.config/user-dirs.dirs, else ~/Documents.
    static String DocumentsDirectory();
    static String ModuleFileName();
    // The host name, at most 15 characters.
    static String ComputerName();
    static String UserName();
    static uint32_t ProcessID();
    static uint32_t ThreadID();
    // The calling thread's last system error (errno).
    static int32_t LastError();
    static void SetLastError(int32_t AValue);
    // The kernel's major.minor version as a currency value (6.1 for 6.1.x).
    static Currency OSVersion();
    static THLVOSPlatform OSPlatform() { return opUnknown; }
    static uint32_t TickCount();
    // The coarse clock (a few milliseconds of resolution) for interval checks made on every row.
    static uint32_t CoarseTickCount();

    // ---- Operations ---------------------------------------------------------------------------------------------
    static uint32_t CalcElapsedTime(uint32_t ABeginTicks, uint32_t AEndTicks) { return AEndTicks - ABeginTicks; }
    static String ErrorMessage(int32_t AErrorCode);
    // Raises EOSError for the thread's last system error.
    [[noreturn]] static void RaiseLastError();
    static void Sleep(uint32_t AMilliseconds);
    static void YieldThread();
    // A server has no folder browser: always false, ADirectory unchanged.
    static bool SelectDirectory(String& ADirectory, void* AParentWindow);
    // A library loaded with dlopen (from a private copy of the file); its handle in the process's library table,
    // 0 when it cannot be loaded.
    static int32_t LoadLibrary(std::u16string_view ALibraryFileName);
    static bool LibraryLoaded(int32_t AHandle) { return AHandle != 0; }
    // Sets AHandle to 0, then unloads the library (nothing for 0 or an unknown handle).
    static void FreeLibrary(int32_t& AHandle);
    // The exported function's address, nullptr when absent or the handle is unknown.
    static void* GetFunctionPtr(int32_t AHandle, std::u16string_view AFunctionName);

private:
    std::vector<std::unique_ptr<THLVLocale>> FLocales;
    static std::atomic<int32_t> FAnsiCodePage;

    const THLVLocale* FindLocale(int32_t AID) const;
};

// Shorthands for the process-wide environment.
inline String MapStringToUnicode(std::string_view AValue, int32_t ACodePage)
{
    return THLVEnvironment::MapStringToUnicode(AValue, ACodePage);
}
inline std::string MapStringToAnsi(std::u16string_view AValue, int32_t ACodePage)
{
    return THLVEnvironment::MapStringToAnsi(AValue, ACodePage);
}

} // namespace hlv
