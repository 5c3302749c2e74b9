// Helpers of the storage-service tests: a private temporary folder, text and byte conversions, a forked child
// process that reports through a pipe, and a lockable configuration root that stands in for the configuration.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "foundation/cvnstring.h"
#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvconfigobj.h"
#include "hlv/common/hlvlockmgr.h"
#include "hlv/common/hlvobjmgr.h"
#include "hlv/common/hlvsettings.h"
#include "hlv/storage/hlvtablefile.h"
#include "tests/cvntestutil.h"

namespace hlvtest {

// A folder of its own under $TMPDIR (or /tmp), removed with everything in it.
class TTempDir {
public:
    TTempDir() { Make(nullptr); }
    // In memory-backed /dev/shm when it can be used (syncs cost nothing there: for tests that sync very often and
    // whose failures are injected, not real), else as above.
    struct TInMemory {};
    explicit TTempDir(TInMemory)
    {
        if (!Make("/dev/shm"))
            Make(nullptr);
    }
    ~TTempDir() { cvntest::RemoveTree(FPath); }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::string& Path() const { return FPath; }
    String Name(const std::string& AFileName) const { return UTF8ToString(FPath + "/" + AFileName); }
    std::string Native(const std::string& AFileName) const { return FPath + "/" + AFileName; }

private:
    std::string FPath;

    bool Make(const char* ABase)
    {
        const char* base = ABase != nullptr ? ABase : std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/hlvstore.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return false;
        FPath = pattern;
        return true;
    }
};

// "<code> <message>" of the engine failure AAction raises, or "no error".
inline std::string EngineErrorOf(const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (const hlv::EHLVException& error) {
        return std::to_string(error.ErrorCode()) + " " + StringToUTF8(error.ErrorMsg());
    }
    return "no error";
}

// A child process that runs ABody and exits with its answer (0..255); ABody must not use gtest macros.
inline pid_t ForkChild(const std::function<int()>& ABody)
{
    const pid_t pid = fork();
    if (pid == 0) {
        int code = 250;
        try {
            code = ABody();
        } catch (...) {
            code = 251;
        }
        _exit(code);
    }
    return pid;
}

// The exit code of a child; -1 when it did not exit normally.
inline int WaitChild(pid_t APid)
{
    int status = 0;
    while (waitpid(APid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A one-byte signal between processes.
class TPipe {
public:
    TPipe()
    {
        if (pipe(FFds) != 0)
            FFds[0] = FFds[1] = -1;
    }
    ~TPipe()
    {
        close(FFds[0]);
        close(FFds[1]);
    }
    void Send(char AValue = 'x') { (void)!write(FFds[1], &AValue, 1); }
    char Receive()
    {
        char value = 0;
        return read(FFds[0], &value, 1) == 1 ? value : '\0';
    }

private:
    int FFds[2];
};

// A configuration root as the storage services see it: its own character set and modified flag, an optional parent
// and a tree of one text and one number, written and read as the root's stream.
class TTestRoot : public hlv::THLVLockableConfigObject {
public:
    explicit TTestRoot(int32_t ACharacterSet = 1, String ATypeName = u"configuration")
        : FCharacterSet(ACharacterSet), FTypeName(std::move(ATypeName))
    {
        SetName(u"TestConfig");
    }

    String GetTypeName() const override { return FTypeName; }
    int32_t GetConfigCharacterSet() const override { return FCharacterSet; }
    bool GetModified() const override { return FModified; }
    void SetModified(bool AValue) override { FModified = AValue; }
    int32_t GetLockSpaceOffset(hlv::THLVLockType ALockType) const override
    {
        return ALockType == hlv::ltTransaction ? 4096
                                               : (ALockType == hlv::ltRead || ALockType == hlv::ltWrite ? 4097 : 0);
    }
    int32_t GetLockSpaceRange(hlv::THLVLockType ALockType) const override
    {
        return ALockType == hlv::ltTransaction ? 1 : (ALockType == hlv::ltRead || ALockType == hlv::ltWrite ? 4096 : 0);
    }
    int32_t GetLockIndex(hlv::THLVLockType ALockType) const override
    {
        return ALockType == hlv::ltTransaction ? 0 : (ALockType == hlv::ltRead || ALockType == hlv::ltWrite ? 1 : -1);
    }

    void Save(hlv::THLVMemoryStream& AStream, bool ACRCOnly) override
    {
        THLVLockableConfigObject::Save(AStream, ACRCOnly);
        AStream.WriteString(Text);
        AStream.WriteInteger(Number);
        ++Saves;
        if (FailSave)
            throw Exception(u"save failed");
    }
    void Load(hlv::THLVMemoryStream& AStream) override
    {
        THLVLockableConfigObject::Load(AStream);
        AStream.ReadString(Text);
        Number = AStream.ReadInteger();
        ++Loads;
    }
    void Reset() override { ++Resets; }

    String Text;
    int32_t Number = 0;
    int Saves = 0;
    int Loads = 0;
    int Resets = 0;
    bool FailSave = false;

private:
    int32_t FCharacterSet;
    String FTypeName;
    bool FModified = false;
};

// A session's lock manager on a lock file of a full name, keeping the session's slot.
class TTestLockManager : public hlv::THLVLockManager {
public:
    TTestLockManager(hlv::THLVLockableConfigObject* AObject, hlv::THLVFileManager* AFileManager,
                     const String& AFullFileName, int32_t AMaxSessionSlots = 4096)
        : THLVLockManager(AObject, AFileManager), FMaxSessionSlots(AMaxSessionSlots)
    {
        SetFileName(AFullFileName);
    }
    ~TTestLockManager() override
    {
        try {
            Close();
        } catch (...) {
        }
    }

    int32_t GetSessionLockSlot() override { return FSlot; }
    void SetSessionLockSlot(int32_t AValue) override { FSlot = AValue; }
    bool GetSessionChecked() override { return FChecked; }
    void SetSessionChecked(bool AValue) override { FChecked = AValue; }
    int32_t GetReadWriteLockCount() override { return 16; }
    int32_t GetMaxSessionSlots() override { return FMaxSessionSlots; }

private:
    int32_t FSlot = 0;
    bool FChecked = false;
    int32_t FMaxSessionSlots;
};

// The configuration-file manager of a test engine: its signature and password digests come from a settings object.
class TTestConfigManager : public hlv::THLVConfigObjectManager {
public:
    TTestConfigManager(hlv::THLVLockableConfigObject* AObject, hlv::THLVLockManager* ALockManager,
                       hlv::THLVFileManager* AFileManager, hlv::THLVEngineManagerSettings& ASettings,
                       const String& AFileName, bool AEncrypted = true)
        : THLVConfigObjectManager(AObject, ALockManager, AFileManager), FSettings(ASettings), FEncrypted(AEncrypted)
    {
        SetFileName(AFileName);
        SetBackupCopyFileName(AFileName + ASettings.CopyExtension());
        Initialize();
    }
    ~TTestConfigManager() override
    {
        try {
            Close();
        } catch (...) {
        }
    }

    const hlv::THLVDigest& GetSignatureDigest() override { return FSettings.SignatureDigest(); }
    bool ValidateSignature(const hlv::THLVDigest& ADigest) override { return FSettings.ValidateSignature(ADigest); }
    bool GetEncrypted() override { return FEncrypted; }
    const hlv::THLVDigest& GetPasswordDigest() override { return FSettings.EncryptionPasswordDigest(); }
    void AfterCreateFile() override { ++Creations; }

    int Creations = 0;

private:
    hlv::THLVEngineManagerSettings& FSettings;
    bool FEncrypted;
};

// The process's table cache budget held at ALimit bytes while it lives (1: no cache grows past its own limit, for
// tests that count the reads of caches smaller than their files), then the default again.
struct TCacheBudgetLimit {
    explicit TCacheBudgetLimit(int64_t ALimit = 1) { hlv::THLVCacheBudget::SetLimit(ALimit); }
    ~TCacheBudgetLimit() { hlv::THLVCacheBudget::SetLimit(0); }
    TCacheBudgetLimit(const TCacheBudgetLimit&) = delete;
    TCacheBudgetLimit& operator=(const TCacheBudgetLimit&) = delete;
};

} // namespace hlvtest
