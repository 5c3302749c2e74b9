// Engine-wide settings: file names and extensions, the configuration location, the character set, the engine
// signature and the two encryption passwords with their MD5 digests, buffered file input and output (with the
// per-file cache settings the buffered file manager consults), the engine log and statement logging. Almost every
// setting can change only while the engine is closed; once it is open every thread reads them without locking.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvdigest.h"

namespace hlv {

class THLVEngineManager;
class THLVEngineManagerSettings;

// The text whose digest stamps every file an engine of this kind writes, whatever its own signature.
constexpr const char16_t* HLVDefaultSignature = u"Halvex Engine";
// The default of both encryption passwords. The engine's files and traffic are keyed by its digest, so it stays the
// default; every engine that keeps it is warned (DefaultPasswordWarnings).
constexpr const char16_t* HLVDefaultEncryptionPassword = u"vidoverevev";

// The cache settings of the files whose full names match a "*" pattern.
class THLVBufferedFileIOSetting : public THLVBaseObject {
public:
    THLVBufferedFileIOSetting() = default;
    THLVBufferedFileIOSetting(const String& AFileName, int32_t AFileBufferBlockSize, int32_t AMaximumFileBufferSize,
                              int32_t AFileBufferFlushAge, bool AFileBufferFlushDisk);

    void Update(const String& AFileName, int32_t AFileBufferBlockSize, int32_t AMaximumFileBufferSize,
                int32_t AFileBufferFlushAge, bool AFileBufferFlushDisk);
    void Assign(const THLVBufferedFileIOSetting& AFromSetting);

    // A "*" pattern matched against full file names, without case.
    const String& FileName() const { return FFileName; }
    // KiB per cache block.
    int32_t FileBufferBlockSize() const { return FFileBufferBlockSize; }
    // MiB of cache per file.
    int32_t MaximumFileBufferSize() const { return FMaximumFileBufferSize; }
    // Seconds.
    int32_t FileBufferFlushAge() const { return FFileBufferFlushAge; }
    // Flush to disk after writing.
    bool FileBufferFlushDisk() const { return FFileBufferFlushDisk; }

private:
    String FFileName;
    int32_t FFileBufferBlockSize = 4;
    int32_t FMaximumFileBufferSize = 8;
    int32_t FFileBufferFlushAge = 120;
    bool FFileBufferFlushDisk = false;
};

// The per-file cache settings in the order added. Every change needs the engine closed.
class THLVBufferedFileIOSettings : public THLVBaseObject {
public:
    explicit THLVBufferedFileIOSettings(THLVEngineManagerSettings* ASettings) : FSettings(ASettings) {}

    int32_t Count() const { return static_cast<int32_t>(FFileSettings.size()); }
    THLVBufferedFileIOSetting* FileSettings(int32_t AIndex) const;

    // A setting of that name (without case) is updated in place, otherwise one is appended.
    void Add(const String& AFileName, int32_t AFileBufferBlockSize, int32_t AMaximumFileBufferSize,
             int32_t AFileBufferFlushAge, bool AFileBufferFlushDisk);
    bool Remove(const String& AFileName);
    void Clear();
    void Assign(const THLVBufferedFileIOSettings& AFromSettings);
    // The last setting added whose pattern matches the full file name (without case); nullptr when none does.
    THLVBufferedFileIOSetting* Find(const String& AFileName) const;

private:
    THLVEngineManagerSettings* FSettings;
    std::vector<std::unique_ptr<THLVBufferedFileIOSetting>> FFileSettings;
};

class THLVEngineManagerSettings : public THLVBaseObject {
public:
    explicit THLVEngineManagerSettings(THLVEngineManager* AEngineManager);
    ~THLVEngineManagerSettings() override;

    // Code 408 "The Halvex engine cannot be open when performing this operation (%s)".
    [[noreturn]] virtual void RaiseEngineOpenError(const String& AOperation);
    // Raises through RaiseEngineOpenError while the owning engine manager is open.
    virtual void CheckEngineClosed(const String& AOperation);

    THLVEngineManager* EngineManager() const { return FEngineManager; }

    // 0 ANSI, 1 Unicode: the encoding of strings in every engine file and of the digests.
    int32_t CharacterSet() const { return FCharacterSet; }
    void SetCharacterSet(int32_t AValue);
    bool BufferedFileIO() const { return FBufferedFileIO; }
    void SetBufferedFileIO(bool AValue);
    THLVBufferedFileIOSettings& BufferedFileIOSettings() { return *FBufferedFileIOSettings; }
    // Seconds between runs of the flush timer.
    int32_t BufferedFileIOFlushInterval() const { return FBufferedFileIOFlushInterval; }
    void SetBufferedFileIOFlushInterval(int32_t AValue);
    const String& Signature() const { return FSignature; }
    void SetSignature(const String& AValue);
    const THLVDigest& SignatureDigest() const { return FSignatureDigest; }
    const THLVDigest& DefaultSignatureDigest() const { return FDefaultSignatureDigest; }
    const String& EncryptionPassword() const { return FEncryptionPassword; }
    void SetEncryptionPassword(const String& AValue);
    const THLVDigest& EncryptionPasswordDigest() const { return FEncryptionPasswordDigest; }
    const String& CommsEncryptionPassword() const { return FCommsEncryptionPassword; }
    void SetCommsEncryptionPassword(const String& AValue);
    const THLVDigest& CommsEncryptionPasswordDigest() const { return FCommsEncryptionPasswordDigest; }
    bool ConfigMemory() const { return FConfigMemory; }
    void SetConfigMemory(bool AValue);
    bool ConfigMemorySessionIsolation() const { return FConfigMemorySessionIsolation; }
    void SetConfigMemorySessionIsolation(bool AValue);
    const String& ConfigPath() const { return FConfigPath; }
    void SetConfigPath(const String& AValue);
    const String& ConfigName() const { return FConfigName; }
    void SetConfigName(const String& AValue);
    const String& ConfigExtension() const { return FConfigExtension; }
    void SetConfigExtension(const String& AValue);
    const String& LockExtension() const { return FLockExtension; }
    void SetLockExtension(const String& AValue);
    const String& LogExtension() const { return FLogExtension; }
    void SetLogExtension(const String& AValue);
    // Bytes of the log ring; at least 262,144.
    int32_t MaximumLogFileSize() const { return FMaximumLogFileSize; }
    void SetMaximumLogFileSize(int32_t AValue);
    // Bit mask of the logged categories (bit = 1 shl category).
    int32_t LogCategories() const { return FLogCategories; }
    void SetLogCategories(int32_t AValue);
    const String& CatalogName() const { return FCatalogName; }
    void SetCatalogName(const String& AValue);
    const String& CatalogExtension() const { return FCatalogExtension; }
    void SetCatalogExtension(const String& AValue);
    const String& RowExtension() const { return FRowExtension; }
    void SetRowExtension(const String& AValue);
    const String& IndexExtension() const { return FIndexExtension; }
    void SetIndexExtension(const String& AValue);
    const String& BlobExtension() const { return FBlobExtension; }
    void SetBlobExtension(const String& AValue);
    const String& PublishExtension() const { return FPublishExtension; }
    void SetPublishExtension(const String& AValue);
    const String& CopyExtension() const { return FCopyExtension; }
    void SetCopyExtension(const String& AValue);
    const String& BackupExtension() const { return FBackupExtension; }
    void SetBackupExtension(const String& AValue);
    const String& UpdateExtension() const { return FUpdateExtension; }
    void SetUpdateExtension(const String& AValue);
    const String& TempTablesPath() const { return FTempTablesPath; }
    void SetTempTablesPath(const String& AValue);
    // Whether the users information table shows passwords; off unless asked for.
    bool ShowPasswords() const { return FShowPasswords; }
    void SetShowPasswords(bool AValue);
    bool ShowCatalogInfo() const { return FShowCatalogInfo; }
    void SetShowCatalogInfo(bool AValue);
    bool CacheModuleLibraries() const { return FCacheModuleLibraries; }
    void SetCacheModuleLibraries(bool AValue);
    // The folders module libraries must lie in; empty, the default: any folder.
    const TStringArray& ModuleFolders() const { return FModuleFolders; }
    void SetModuleFolders(const TStringArray& AValue);
    // Statement logging may change while the engine is open.
    bool StatementLogging() const { return FStatementLogging; }
    void SetStatementLogging(bool AValue) { FStatementLogging = AValue; }
    // Milliseconds from which a statement counts as slow; 0 is ignored.
    uint32_t MinStatementExecutionTime() const { return FMinStatementExecutionTime; }
    void SetMinStatementExecutionTime(uint32_t AValue);
    // How many slow statements are kept; 0 or less is ignored.
    int32_t MaxLoggedStatements() const { return FMaxLoggedStatements; }
    void SetMaxLoggedStatements(int32_t AValue);
    // The least bytes of row buffers and of index-page buffers that each open table caches, whatever smaller sizes
    // its catalog stores (those stay as stored). Buffers are made as they are needed, so a table holds this much per
    // file only once it has read that much. 0 leaves the stored sizes alone; at most MaximumTableBufferSize.
    int32_t MinimumTableBufferSize() const { return FMinimumTableBufferSize; }
    void SetMinimumTableBufferSize(int32_t AValue);
    static constexpr int32_t DefaultMinimumTableBufferSize = 1048576;
    static constexpr int32_t MaximumTableBufferSize = 268435456;

    // True for the digest of the current or of the default signature: a file stamped by the default signature is
    // accepted by every engine.
    bool ValidateSignature(const THLVDigest& ADigestToValidate) const;
    // Everything, digests and the buffered-file list included (nothing for nullptr).
    void Assign(const THLVEngineManagerSettings* AFromSettings);

    bool EncryptionPasswordIsDefault() const { return FEncryptionPassword == HLVDefaultEncryptionPassword; }
    bool CommsEncryptionPasswordIsDefault() const { return FCommsEncryptionPassword == HLVDefaultEncryptionPassword; }
    // One warning for each password that still has the built-in default (never the password itself); the engine
    // writes them when it starts.
    TStringArray DefaultPasswordWarnings() const;

    // The MD5 of a text's bytes in a character set: ANSI bytes of the system code page (0) or UTF-16LE (1).
    static void ComputeDigest(THLVDigest& ADigest, const String& AText, int32_t ACharacterSet);

private:
    THLVEngineManager* FEngineManager;
    int32_t FCharacterSet = 1;
    bool FBufferedFileIO = false;
    std::unique_ptr<THLVBufferedFileIOSettings> FBufferedFileIOSettings;
    int32_t FBufferedFileIOFlushInterval = 60;
    String FSignature = HLVDefaultSignature;
    THLVDigest FSignatureDigest;
    THLVDigest FDefaultSignatureDigest;
    String FEncryptionPassword = HLVDefaultEncryptionPassword;
    THLVDigest FEncryptionPasswordDigest;
    String FCommsEncryptionPassword = HLVDefaultEncryptionPassword;
    int32_t FMinimumTableBufferSize = DefaultMinimumTableBufferSize;
    THLVDigest FCommsEncryptionPasswordDigest;
    bool FConfigMemory = false;
    bool FConfigMemorySessionIsolation = false;
    String FConfigPath;
    String FConfigName = u"HLVConfig";
    String FConfigExtension = u".HLVCfg";
    String FLockExtension = u".HLVLck";
    String FLogExtension = u".HLVLog";
    int32_t FMaximumLogFileSize = 16777216;
    int32_t FLogCategories = 7;
    String FCatalogName = u"HLVDatabase";
    String FCatalogExtension = u".HLVCat";
    String FRowExtension = u".HLVTbl";
    String FIndexExtension = u".HLVIdx";
    String FBlobExtension = u".HLVBlb";
    String FPublishExtension = u".HLVPbl";
    String FCopyExtension = u".Old";
    String FBackupExtension = u".HLVBkp";
    String FUpdateExtension = u".HLVUpd";
    String FTempTablesPath;
    bool FShowPasswords = false;
    bool FShowCatalogInfo = true;
    bool FCacheModuleLibraries = false;
    TStringArray FModuleFolders;
    bool FStatementLogging = false;
    uint32_t FMinStatementExecutionTime = 30000;
    int32_t FMaxLoggedStatements = 128;

    void SetText(String& AField, const String& AValue, bool ACaseSensitive);
    template <typename T>
    void SetValue(T& AField, T AValue);
    void RecomputeDigests();
};

} // namespace hlv
