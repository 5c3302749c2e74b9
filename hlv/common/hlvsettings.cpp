// Engine settings, their digests and the per-file cache settings.
#include "hlv/common/hlvsettings.h"

#include <algorithm>

#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlvfilemgr.h"

namespace hlv {

namespace {

// The operation named in the error when a setting is changed while the engine is open.
constexpr const char16_t* ModifyEngine = u"MODIFY ENGINE";
// The floor that SetMaximumLogFileSize applies to smaller values.
constexpr int32_t MinimumLogFileSize = 262144;

} // namespace

// ---- Per-file cache settings ----------------------------------------------------------------------------------------

THLVBufferedFileIOSetting::THLVBufferedFileIOSetting(const String& AFileName, int32_t AFileBufferBlockSize,
                                                     int32_t AMaximumFileBufferSize, int32_t AFileBufferFlushAge,
                                                     bool AFileBufferFlushDisk)
{
    Update(AFileName, AFileBufferBlockSize, AMaximumFileBufferSize, AFileBufferFlushAge, AFileBufferFlushDisk);
}

// The one place that writes the fields: the constructor, Assign and the list's Add all come
// through here, so a new field has to be added here to be set and copied.
void THLVBufferedFileIOSetting::Update(const String& AFileName, int32_t AFileBufferBlockSize,
                                       int32_t AMaximumFileBufferSize, int32_t AFileBufferFlushAge,
                                       bool AFileBufferFlushDisk)
{
    FFileName = AFileName;
    FFileBufferBlockSize = AFileBufferBlockSize;
    FMaximumFileBufferSize = AMaximumFileBufferSize;
    FFileBufferFlushAge = AFileBufferFlushAge;
    FFileBufferFlushDisk = AFileBufferFlushDisk;
}

void THLVBufferedFileIOSetting::Assign(const THLVBufferedFileIOSetting& AFromSetting)
{
    Update(AFromSetting.FFileName, AFromSetting.FFileBufferBlockSize, AFromSetting.FMaximumFileBufferSize,
           AFromSetting.FFileBufferFlushAge, AFromSetting.FFileBufferFlushDisk);
}

// The list keeps ownership of the result. The pointer survives a later Add, which moves only the
// owning pointers, but not a Remove of that entry, a Clear or an Assign to this list. An index out
// of range gives null.
THLVBufferedFileIOSetting* THLVBufferedFileIOSettings::FileSettings(int32_t AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        return nullptr;
    return FFileSettings[static_cast<size_t>(AIndex)].get();
}

// Keeps one entry for each file name, compared without regard to case. Adding a known name updates
// the entry where it stands, so it keeps its rank in the search order of Find. The names are
// compared as text here; patterns are matched only in Find.
void THLVBufferedFileIOSettings::Add(const String& AFileName, int32_t AFileBufferBlockSize,
                                     int32_t AMaximumFileBufferSize, int32_t AFileBufferFlushAge,
                                     bool AFileBufferFlushDisk)
{
    // Checked before anything is touched, so the error for an open engine leaves the list as it
    // was. Remove, Clear and Assign do the same.
    FSettings->CheckEngineClosed(ModifyEngine);
    for (const auto& setting : FFileSettings) {
        if (SameText(setting->FileName(), AFileName)) {
            setting->Update(AFileName, AFileBufferBlockSize, AMaximumFileBufferSize, AFileBufferFlushAge,
                            AFileBufferFlushDisk);
            return;
        }
    }
    // Grows in steps of 64 entries: the first Add reserves 64, and the 65th entry raises the
    // reserve to at least 128.
    if (FFileSettings.size() == FFileSettings.capacity())
        FFileSettings.reserve(FFileSettings.size() + 64);
    FFileSettings.push_back(std::make_unique<THLVBufferedFileIOSetting>(
        AFileName, AFileBufferBlockSize, AMaximumFileBufferSize, AFileBufferFlushAge, AFileBufferFlushDisk));
}

// Returns whether an entry was found. The name has to be the text given to Add, apart from case; a
// file that merely matches a stored pattern removes nothing.
bool THLVBufferedFileIOSettings::Remove(const String& AFileName)
{
    FSettings->CheckEngineClosed(ModifyEngine);
    for (auto it = FFileSettings.begin(); it != FFileSettings.end(); ++it) {
        if (SameText((*it)->FileName(), AFileName)) {
            FFileSettings.erase(it);
            // Leaving at once is enough because Add keeps names unique, and necessary because the
            // erase invalidates the iterator.
            return true;
        }
    }
    return false;
}

void THLVBufferedFileIOSettings::Clear()
{
    FSettings->CheckEngineClosed(ModifyEngine);
    FFileSettings.clear();
}

void THLVBufferedFileIOSettings::Assign(const THLVBufferedFileIOSettings& AFromSettings)
{
    FSettings->CheckEngineClosed(ModifyEngine);
    // Without this test the clear below would empty the source as well. The engine check comes
    // first, so even assigning a list to itself raises an error while the engine is open.
    if (&AFromSettings == this)
        return;
    FFileSettings.clear();
    for (const auto& setting : AFromSettings.FFileSettings) {
        // Each entry is copied into a new object, so the two lists share nothing afterwards. The
        // order is kept, because Find depends on it. The link to the owning settings isn't copied.
        auto copy = std::make_unique<THLVBufferedFileIOSetting>();
        copy->Assign(*setting);
        FFileSettings.push_back(std::move(copy));
    }
}

// Finds the settings that apply to a file, treating each stored name as a wildcard pattern. Both
// sides are normalized first, so different spellings of a path can meet. Returns null when no
// pattern matches, and the caller has to handle that.
THLVBufferedFileIOSetting* THLVBufferedFileIOSettings::Find(const String& AFileName) const
{
    const String name = THLVFileManager::NormalizeFileName(AFileName);
    // Searches from the end, so the entry added last wins. General patterns therefore belong
    // before specific ones: a broad pattern added last would hide a narrower one added earlier.
    for (auto it = FFileSettings.rbegin(); it != FFileSettings.rend(); ++it)
        if (MatchesWildcardPattern(name, THLVFileManager::NormalizeFileName((*it)->FileName()), false))
            return it->get();
    return nullptr;
}

// ---- Engine settings ------------------------------------------------------------------------------------------------

THLVEngineManagerSettings::THLVEngineManagerSettings(THLVEngineManager* AEngineManager)
    : FEngineManager(AEngineManager),
      FBufferedFileIOSettings(std::make_unique<THLVBufferedFileIOSettings>(this)),
      FTempTablesPath(THLVEnvironment::TempDirectory())
{
    // Gives the initial texts their digests, since no setter has run for them yet.
    RecomputeDigests();
}

THLVEngineManagerSettings::~THLVEngineManagerSettings() = default;

void THLVEngineManagerSettings::RaiseEngineOpenError(const String& AOperation)
{
    RaiseError(HLV_ERROR_OPEN, HLV_MSG_OPEN, {u"Halvex", u"engine", AOperation});
}

// The guard that setters call before they change a field. Settings without an engine manager pass
// it at any time.
void THLVEngineManagerSettings::CheckEngineClosed(const String& AOperation)
{
    if (FEngineManager != nullptr && FEngineManager->Opened())
        RaiseEngineOpenError(AOperation);
}

// Character set 0 digests the text converted to ANSI, any other the string as it is. The digest
// thus depends on the character set as well as the text, and both have to be settled before the
// call.
void THLVEngineManagerSettings::ComputeDigest(THLVDigest& ADigest, const String& AText, int32_t ACharacterSet)
{
    if (ACharacterSet == 0)
        ADigest.SetAsAnsiString(MapStringToAnsi(AText, 0));
    else
        ADigest.SetAsString(AText);
}

// Brings all four digests in line with the current texts and character set. They are built from
// the plain texts, which is why those are kept beside them.
void THLVEngineManagerSettings::RecomputeDigests()
{
    // For a character set other than 0 or 1 the digests keep their last values. The setters of the
    // signature and the two passwords apply the same condition.
    if (FCharacterSet != 0 && FCharacterSet != 1)
        return;
    ComputeDigest(FDefaultSignatureDigest, HLVDefaultSignature, FCharacterSet);
    ComputeDigest(FSignatureDigest, FSignature, FCharacterSet);
    ComputeDigest(FEncryptionPasswordDigest, FEncryptionPassword, FCharacterSet);
    ComputeDigest(FCommsEncryptionPasswordDigest, FCommsEncryptionPassword, FCharacterSet);
}

// An equal value returns before the engine check, so setting the same text again is allowed while
// the engine is open. When case is ignored, changing "Data" to "DATA" counts as no change and the
// old spelling stays.
void THLVEngineManagerSettings::SetText(String& AField, const String& AValue, bool ACaseSensitive)
{
    if (ACaseSensitive ? AField == AValue : SameText(AField, AValue))
        return;
    CheckEngineClosed(ModifyEngine);
    AField = AValue;
}

// The counterpart of SetText for values compared with ==. It has the same order: an unchanged
// value returns first, then the engine has to be closed, then the field is written.
template <typename T>
void THLVEngineManagerSettings::SetValue(T& AField, T AValue)
{
    if (AField == AValue)
        return;
    CheckEngineClosed(ModifyEngine);
    AField = AValue;
}

void THLVEngineManagerSettings::SetCharacterSet(int32_t AValue)
{
    if (AValue == FCharacterSet)
        return;
    CheckEngineClosed(ModifyEngine);
    FCharacterSet = AValue;
    // Has to follow the assignment, because RecomputeDigests reads the field. Skipping it would
    // leave digests made under the previous character set.
    RecomputeDigests();
}

void THLVEngineManagerSettings::SetBufferedFileIO(bool AValue) { SetValue(FBufferedFileIO, AValue); }
void THLVEngineManagerSettings::SetBufferedFileIOFlushInterval(int32_t AValue)
{
    SetValue(FBufferedFileIOFlushInterval, AValue);
}

// Compared exactly, unlike names and paths, because a change of case changes the digest. The text
// and its digest are updated together, so ValidateSignature works with the new signature at once.
void THLVEngineManagerSettings::SetSignature(const String& AValue)
{
    if (AValue == FSignature)
        return;
    CheckEngineClosed(ModifyEngine);
    FSignature = AValue;
    if (FCharacterSet == 0 || FCharacterSet == 1)
        ComputeDigest(FSignatureDigest, FSignature, FCharacterSet);
}

// Follows the pattern of SetSignature: exact comparison, engine check, text, then digest.
void THLVEngineManagerSettings::SetEncryptionPassword(const String& AValue)
{
    if (AValue == FEncryptionPassword)
        return;
    CheckEngineClosed(ModifyEngine);
    FEncryptionPassword = AValue;
    if (FCharacterSet == 0 || FCharacterSet == 1)
        ComputeDigest(FEncryptionPasswordDigest, FEncryptionPassword, FCharacterSet);
}

void THLVEngineManagerSettings::SetCommsEncryptionPassword(const String& AValue)
{
    if (AValue == FCommsEncryptionPassword)
        return;
    CheckEngineClosed(ModifyEngine);
    FCommsEncryptionPassword = AValue;
    if (FCharacterSet == 0 || FCharacterSet == 1)
        ComputeDigest(FCommsEncryptionPasswordDigest, FCommsEncryptionPassword, FCharacterSet);
}

void THLVEngineManagerSettings::SetConfigMemory(bool AValue) { SetValue(FConfigMemory, AValue); }
void THLVEngineManagerSettings::SetConfigMemorySessionIsolation(bool AValue)
{
    SetValue(FConfigMemorySessionIsolation, AValue);
}
void THLVEngineManagerSettings::SetConfigPath(const String& AValue) { SetText(FConfigPath, AValue, false); }
void THLVEngineManagerSettings::SetConfigName(const String& AValue) { SetText(FConfigName, AValue, false); }
void THLVEngineManagerSettings::SetConfigExtension(const String& AValue) { SetText(FConfigExtension, AValue, false); }
void THLVEngineManagerSettings::SetLockExtension(const String& AValue) { SetText(FLockExtension, AValue, false); }
void THLVEngineManagerSettings::SetLogExtension(const String& AValue) { SetText(FLogExtension, AValue, false); }

void THLVEngineManagerSettings::SetMaximumLogFileSize(int32_t AValue)
{
    // The value is raised to the floor before it is compared: 100000 becomes 262144, and if that
    // is already the setting, nothing changes and an open engine raises no error.
    SetValue(FMaximumLogFileSize, std::max(AValue, MinimumLogFileSize));
}

void THLVEngineManagerSettings::SetLogCategories(int32_t AValue) { SetValue(FLogCategories, AValue); }
void THLVEngineManagerSettings::SetCatalogName(const String& AValue) { SetText(FCatalogName, AValue, false); }
void THLVEngineManagerSettings::SetCatalogExtension(const String& AValue) { SetText(FCatalogExtension, AValue, false); }
void THLVEngineManagerSettings::SetRowExtension(const String& AValue) { SetText(FRowExtension, AValue, false); }
void THLVEngineManagerSettings::SetIndexExtension(const String& AValue) { SetText(FIndexExtension, AValue, false); }
void THLVEngineManagerSettings::SetBlobExtension(const String& AValue) { SetText(FBlobExtension, AValue, false); }
void THLVEngineManagerSettings::SetPublishExtension(const String& AValue) { SetText(FPublishExtension, AValue, false); }
void THLVEngineManagerSettings::SetCopyExtension(const String& AValue) { SetText(FCopyExtension, AValue, false); }
void THLVEngineManagerSettings::SetBackupExtension(const String& AValue) { SetText(FBackupExtension, AValue, false); }
void THLVEngineManagerSettings::SetUpdateExtension(const String& AValue) { SetText(FUpdateExtension, AValue, false); }
void THLVEngineManagerSettings::SetTempTablesPath(const String& AValue) { SetText(FTempTablesPath, AValue, false); }
void THLVEngineManagerSettings::SetShowPasswords(bool AValue) { SetValue(FShowPasswords, AValue); }
void THLVEngineManagerSettings::SetShowCatalogInfo(bool AValue) { SetValue(FShowCatalogInfo, AValue); }
void THLVEngineManagerSettings::SetCacheModuleLibraries(bool AValue) { SetValue(FCacheModuleLibraries, AValue); }
// The list is compared as a whole, and a different one replaces it entirely; nothing is merged.
void THLVEngineManagerSettings::SetModuleFolders(const TStringArray& AValue) { SetValue(FModuleFolders, AValue); }

// Unlike most setters here, this one works while the engine is open and passes the new value on to
// it. Zero is ignored without an error.
void THLVEngineManagerSettings::SetMinStatementExecutionTime(uint32_t AValue)
{
    if (AValue == 0 || AValue == FMinStatementExecutionTime)
        return;
    FMinStatementExecutionTime = AValue;
    // A closed engine isn't called; the stored field is all that changes then.
    if (FEngineManager != nullptr && FEngineManager->Opened())
        FEngineManager->ClearLoggedStatements(AValue);
}

// May also be changed while the engine is open. Zero and negative values are ignored, so the limit
// can't be switched off here.
void THLVEngineManagerSettings::SetMaxLoggedStatements(int32_t AValue)
{
    if (AValue <= 0 || AValue == FMaxLoggedStatements)
        return;
    FMaxLoggedStatements = AValue;
    // This is the engine manager's method of the same name, not a recursive call.
    if (FEngineManager != nullptr && FEngineManager->Opened())
        FEngineManager->SetMaxLoggedStatements(AValue);
}

void THLVEngineManagerSettings::SetMinimumTableBufferSize(int32_t AValue)
{
    // The range is tested before the comparison and the engine check, so a bad value raises this
    // error in either state of the engine. Both ends are allowed, 0 included. The value is
    // rejected, not clamped as the log file size is.
    if (AValue < 0 || AValue > MaximumTableBufferSize)
        RaiseError(HLV_ERROR_GENERAL, u"The minimum table buffer size %s is outside the range 0 to %s",
                   {IntegerToStr(AValue), IntegerToStr(MaximumTableBufferSize)});
    SetValue(FMinimumTableBufferSize, AValue);
}

bool THLVEngineManagerSettings::ValidateSignature(const THLVDigest& ADigestToValidate) const
{
    // Either digest is enough: the one of the current signature or the one of the default
    // signature. The default therefore still matches after SetSignature has set another one.
    return ADigestToValidate.Compare(FSignatureDigest) || ADigestToValidate.Compare(FDefaultSignatureDigest);
}

// Copies the values and leaves the engine manager alone, so the check concerns the engine of the
// target, not of the source. Null and self-assignment return before that check. The fields are
// listed by hand, and a new setting has to be added here or it keeps its old value in the copy.
void THLVEngineManagerSettings::Assign(const THLVEngineManagerSettings* AFromSettings)
{
    if (AFromSettings == nullptr || AFromSettings == this)
        return;
    CheckEngineClosed(ModifyEngine);
    const THLVEngineManagerSettings& from = *AFromSettings;
    FCharacterSet = from.FCharacterSet;
    FBufferedFileIO = from.FBufferedFileIO;
    // Copies the entries, not the pointer, so each settings object keeps its own list, tied to its
    // own engine check.
    FBufferedFileIOSettings->Assign(*from.FBufferedFileIOSettings);
    FBufferedFileIOFlushInterval = from.FBufferedFileIOFlushInterval;
    FSignature = from.FSignature;
    // The digests are copied along with the texts and the character set they were made from, so
    // they needn't be recomputed although the setters are bypassed.
    FSignatureDigest.Assign(from.FSignatureDigest);
    FDefaultSignatureDigest.Assign(from.FDefaultSignatureDigest);
    FEncryptionPassword = from.FEncryptionPassword;
    FEncryptionPasswordDigest.Assign(from.FEncryptionPasswordDigest);
    FCommsEncryptionPassword = from.FCommsEncryptionPassword;
    FCommsEncryptionPasswordDigest.Assign(from.FCommsEncryptionPasswordDigest);
    FConfigMemory = from.FConfigMemory;
    FConfigMemorySessionIsolation = from.FConfigMemorySessionIsolation;
    FConfigPath = from.FConfigPath;
    FConfigName = from.FConfigName;
    FConfigExtension = from.FConfigExtension;
    FLockExtension = from.FLockExtension;
    FLogExtension = from.FLogExtension;
    FMaximumLogFileSize = from.FMaximumLogFileSize;
    FLogCategories = from.FLogCategories;
    FCatalogName = from.FCatalogName;
    FCatalogExtension = from.FCatalogExtension;
    FRowExtension = from.FRowExtension;
    FIndexExtension = from.FIndexExtension;
    FBlobExtension = from.FBlobExtension;
    FPublishExtension = from.FPublishExtension;
    FCopyExtension = from.FCopyExtension;
    FBackupExtension = from.FBackupExtension;
    FUpdateExtension = from.FUpdateExtension;
    FTempTablesPath = from.FTempTablesPath;
    FShowPasswords = from.FShowPasswords;
    FShowCatalogInfo = from.FShowCatalogInfo;
    FCacheModuleLibraries = from.FCacheModuleLibraries;
    FModuleFolders = from.FModuleFolders;
    FStatementLogging = from.FStatementLogging;
    FMinStatementExecutionTime = from.FMinStatementExecutionTime;
    FMaxLoggedStatements = from.FMaxLoggedStatements;
    FMinimumTableBufferSize = from.FMinimumTableBufferSize;
}

// The two tests are independent, so the result holds none, one or both of the texts, with the one
// about files first. An empty array means that neither password is the default.
TStringArray THLVEngineManagerSettings::DefaultPasswordWarnings() const
{
    TStringArray warnings;
    if (EncryptionPasswordIsDefault())
        warnings.push_back(u"The encryption password of the engine's files is the built-in default password");
    if (CommsEncryptionPasswordIsDefault())
        warnings.push_back(
            u"The encryption password of the engine's client/server traffic is the built-in default password");
    return warnings;
}

} // namespace hlv
