// The configuration and catalog file manager: the file layout, the read and update protocol, encryption and
// signatures, two processes sharing one configuration, and the backup copy after a failed or interrupted rewrite.
#include <gtest/gtest.h>

#include <signal.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvobjmgr.h"
#include "hlv/common/hlvosfilemgr.h"
#include "tests/hlv/hlvstoragetest.h"

namespace hlv {

namespace {

using hlvtest::TTestConfigManager;
using hlvtest::TTestLockManager;
using hlvtest::TTestRoot;

// What the failing files do to a write into the body of a configuration file: nothing, fail, or kill the process.
enum TBodyWriteFault { bwNone, bwFail, bwKill };
std::atomic<int> BodyWriteFault{bwNone};

class TFaultyFile : public THLVOSFile {
public:
    using THLVOSFile::THLVOSFile;
    int32_t Write(int64_t AOffset, int32_t ACount, const void* ABuffer) override
    {
        const String name = FileName();
        if (AOffset >= THLVConfigObjectManager::HeaderSize && name.size() > 7 &&
            name.compare(name.size() - 7, 7, u".HLVCfg") == 0) {
            if (BodyWriteFault == bwFail)
                return -1;
            if (BodyWriteFault == bwKill)
                raise(SIGKILL);
        }
        return THLVOSFile::Write(AOffset, ACount, ABuffer);
    }
};

class TFaultyFileManager : public THLVEngineOSFileManager {
public:
    TFaultyFileManager() : THLVEngineOSFileManager(nullptr) { Initialize(); }
    std::unique_ptr<THLVFile> CreateFileObject(const String& AFileName, THLVFileOptions AOptions) override
    {
        return std::make_unique<TFaultyFile>(this, AFileName, AOptions);
    }
};

// One session on a configuration in a folder: root, lock manager and configuration-file manager.
struct TConfigSession {
    TConfigSession(const hlvtest::TTempDir& ADir, THLVEngineManagerSettings& ASettings, bool AEncrypted = true,
                   int32_t ACharacterSet = 1, const String& AText = u"v1")
        : Root(ACharacterSet), Locks(&Root, &Files, ADir.Name("HLVConfig.HLVLck")),
          Config(&Root, &Locks, &Files, ASettings, ADir.Name("HLVConfig.HLVCfg"), AEncrypted)
    {
        Root.Text = AText;
        Locks.Open();
    }

    void Update(const String& AText)
    {
        Config.BeginUpdate();
        Root.Text = AText;
        Root.SetModified(true);
        Config.EndUpdate();
    }

    TFaultyFileManager Files;
    TTestRoot Root;
    TTestLockManager Locks;
    TTestConfigManager Config;
};

std::string FileBytes(const std::string& APath)
{
    std::ifstream in(APath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int32_t IntegerAt(const std::string& ABytes, size_t AOffset)
{
    int32_t value = 0;
    std::memcpy(&value, ABytes.data() + AOffset, 4);
    return value;
}


} // namespace

TEST(HLVConfigFile, LayoutAndUpdateProtocol)
{
    hlvtest::TTempDir dir;
    THLVEngineManagerSettings settings(nullptr);
    settings.SetCharacterSet(0);
    // An ANSI root writes 32 bytes and its text: 1,000 bytes of stream are stored as they are.
    TConfigSession session(dir, settings, false, 0, String(968, u'x'));
    session.Config.Open();
    EXPECT_EQ(session.Config.Creations, 1);
    const std::string path = dir.Native("HLVConfig.HLVCfg");
    std::string bytes = FileBytes(path);
    ASSERT_EQ(bytes.size(), 56u + 1000u);
    EXPECT_EQ(
        bytes.substr(0, 16), std::string(reinterpret_cast<const char*>(settings.SignatureDigest().Data().data()), 16));
    EXPECT_EQ(IntegerAt(bytes, 16), 0); // character set
    EXPECT_EQ(bytes[20], 0);            // not encrypted
    EXPECT_EQ(IntegerAt(bytes, 37), 1); // update counter
    EXPECT_EQ(IntegerAt(bytes, 41), 0); // compression level
    EXPECT_EQ(IntegerAt(bytes, 45), 1000);
    EXPECT_EQ(bytes.substr(49, 7), std::string(7, '\0'));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // 1,001 bytes are padded to 1,008.
    session.Update(String(969, u'y'));
    bytes = FileBytes(path);
    ASSERT_EQ(bytes.size(), 56u + 1008u);
    EXPECT_EQ(IntegerAt(bytes, 45), 1008);
    EXPECT_EQ(IntegerAt(bytes, 37), 2);
    EXPECT_EQ(bytes.substr(56 + 1001), std::string(7, '\0'));
    EXPECT_FALSE(session.Files.FileExists(dir.Name("HLVConfig.HLVCfg.Old"))); // dropped once the write is durable

    // An update without a change writes nothing; nested updates do not nest.
    const int saves = session.Root.Saves;
    session.Config.BeginUpdate();
    session.Config.BeginUpdate();
    EXPECT_TRUE(session.Config.Updating());
    session.Config.EndUpdate();
    EXPECT_FALSE(session.Config.Updating());
    EXPECT_EQ(session.Root.Saves, saves);
    EXPECT_EQ(IntegerAt(FileBytes(path), 37), 2);
    EXPECT_EQ(session.Root.LockState(), 0);

    // Two readers take the read lock once; a read inside an update changes nothing.
    session.Config.BeginRead();
    session.Config.BeginRead();
    EXPECT_TRUE(LockStateIncluded(session.Root.LockState(), lsReadLocked));
    session.Config.EndRead();
    EXPECT_TRUE(LockStateIncluded(session.Root.LockState(), lsReadLocked));
    session.Config.EndRead();
    EXPECT_EQ(session.Root.LockState(), 0);
    session.Config.BeginUpdate();
    session.Config.BeginRead();
    EXPECT_FALSE(LockStateIncluded(session.Root.LockState(), lsReadLocked));
    session.Config.EndRead();
    // A cancelled update of a changed tree reads it back from the file.
    session.Root.Text = u"changed";
    session.Root.SetModified(true);
    session.Config.CancelUpdate();
    EXPECT_EQ(session.Root.Text, String(969, u'y'));
    EXPECT_EQ(session.Root.LockState(), 0);

    // After the largest Integer the counter continues at 1 (and the changed counter makes readers reload).
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const int32_t largest = INT32_MAX;
    file.seekp(37);
    file.write(reinterpret_cast<const char*>(&largest), 4);
    file.close();
    const int loads = session.Root.Loads;
    session.Update(u"wrapped");
    EXPECT_EQ(session.Root.Loads, loads + 1);
    EXPECT_EQ(IntegerAt(FileBytes(path), 37), 1);
    EXPECT_EQ(session.Config.UpdateCounter(), 1);

    // A read-only root cannot be updated.
    session.Root.SetReadOnly(true);
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { session.Config.BeginUpdate(); }),
              "101 There was an error updating the configuration TestConfig (The file is read-only)");
}

TEST(HLVConfigFile, EncryptionSignaturesAndCharacterSets)
{
    hlvtest::TTempDir dir;
    THLVEngineManagerSettings settings(nullptr);
    const std::string path = dir.Native("HLVConfig.HLVCfg");
    {
        TConfigSession writer(dir, settings, true, 1, u"secret text");
        writer.Config.Open();
    }
    // Nothing of an encrypted file is readable without the password, the header included.
    const std::string bytes = FileBytes(path);
    EXPECT_NE(
        bytes.substr(0, 16), std::string(reinterpret_cast<const char*>(settings.SignatureDigest().Data().data()), 16));
    EXPECT_EQ(bytes.find("s\0e\0c\0r\0e\0t"), std::string::npos);

    const std::string metadata = "100 There is an error in the metadata for the configuration TestConfig (";
    // Another password.
    THLVEngineManagerSettings otherPassword(nullptr);
    otherPassword.SetEncryptionPassword(u"another password");
    {
        TConfigSession reader(dir, otherPassword);
        EXPECT_EQ(hlvtest::EngineErrorOf([&] { reader.Config.Open(); }),
                  metadata + "The encryption password does not match the default or current engine encryption "
                             "password, which may be caused by the character set not matching the character set in "
                             "use by the engine)");
        EXPECT_EQ(reader.Config.UpdateCounter(), 0);
        EXPECT_FALSE(reader.Config.Opened());
    }
    // An engine with its own signature accepts what the default signature wrote.
    THLVEngineManagerSettings ownSignature(nullptr);
    ownSignature.SetSignature(u"Own Signature");
    {
        TConfigSession reader(dir, ownSignature);
        reader.Config.Open();
        EXPECT_EQ(reader.Root.Text, u"secret text");
        reader.Update(u"own");
    }
    // ... but an engine with the default signature refuses what another signature wrote.
    {
        TConfigSession reader(dir, settings);
        EXPECT_EQ(hlvtest::EngineErrorOf([&] { reader.Config.Open(); }),
                  metadata + "The signature does not match the default or current engine signature)");
    }
    // An unencrypted file where encryption is expected, and the other way round.
    hlvtest::TTempDir plainDir;
    {
        TConfigSession writer(plainDir, settings, false);
        writer.Config.Open();
    }
    {
        TConfigSession reader(plainDir, settings, true);
        EXPECT_EQ(hlvtest::EngineErrorOf([&] { reader.Config.Open(); }),
                  metadata + "The encryption status does not match the encryption status in the configuration or "
                             "catalog)");
    }
    // A root of another character set.
    {
        TConfigSession reader(plainDir, settings, false, 0);
        EXPECT_EQ(hlvtest::EngineErrorOf([&] { reader.Config.Open(); }),
                  metadata + "The character set does not match the character set in use by the engine)");
    }
}

TEST(HLVConfigFile, OnlyOneSessionCreatesAMissingFile)
{
    hlvtest::TTempDir dir;
    THLVEngineManagerSettings settings(nullptr);
    TConfigSession first(dir, settings, true, 1, u"from the first");
    TConfigSession second(dir, settings, true, 1, u"from the second");
    // The first session holds the transaction lock; the second finds the file missing and waits for it.
    ASSERT_TRUE(first.Locks.LockObject(&first.Root, ltTransaction));
    std::thread opener([&] { second.Config.Open(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first.Config.Open();
    first.Locks.UnlockObject(&first.Root, ltTransaction);
    opener.join();
    EXPECT_EQ(first.Config.Creations, 1);
    EXPECT_EQ(second.Config.Creations, 0);
    EXPECT_EQ(second.Root.Text, u"from the first");
}

TEST(HLVConfigFile, ReadsLookAtTheFileOnlyAfterAWrite)
{
    hlvtest::TTempDir dir;
    THLVEngineManagerSettings settings(nullptr);
    TConfigSession reader(dir, settings, true, 1, u"v1");
    reader.Config.Open();
    const auto readLocked = [&] {
        reader.Config.BeginRead();
        const bool locked = LockStateIncluded(reader.Root.LockState(), lsReadLocked);
        reader.Config.EndRead();
        return locked;
    };
    // The first read looks at the header; with nothing written since, the next ones take no lock and read nothing.
    readLocked();
    EXPECT_FALSE(readLocked());
    EXPECT_FALSE(readLocked());

    // Another session with its own file objects (as another process has them) writes: the next read loads the tree.
    TConfigSession writer(dir, settings, true, 1, u"");
    writer.Config.Open();
    writer.Update(u"v2");
    int loads = reader.Root.Loads;
    EXPECT_TRUE(readLocked());
    EXPECT_EQ(reader.Root.Text, u"v2");
    EXPECT_EQ(reader.Root.Loads, loads + 1);
    EXPECT_FALSE(readLocked());

    // A write by another process is seen too.
    const pid_t child = hlvtest::ForkChild([&]() -> int {
        TConfigSession session(dir, settings, true, 1, u"");
        session.Config.Open();
        session.Update(u"v3");
        return 0;
    });
    ASSERT_GT(child, 0);
    ASSERT_EQ(hlvtest::WaitChild(child), 0);
    loads = reader.Root.Loads;
    EXPECT_TRUE(readLocked());
    EXPECT_EQ(reader.Root.Text, u"v3");
    EXPECT_EQ(reader.Root.Loads, loads + 1);

    // The session's own update is a write as well: the header is read once after it.
    reader.Update(u"v4");
    EXPECT_TRUE(readLocked());
    EXPECT_FALSE(readLocked());
    EXPECT_EQ(reader.Root.Text, u"v4");
}

TEST(HLVConfigFile, TwoProcessesShareOneConfiguration)
{
    hlvtest::TTempDir dir;
    THLVEngineManagerSettings settings(nullptr);
    hlvtest::TPipe toChild;
    hlvtest::TPipe toParent;
    const pid_t child = hlvtest::ForkChild([&]() -> int {
        toChild.Receive(); // the parent has created the file and begun an update
        TConfigSession session(dir, settings, true, 1, u"");
        session.Config.Open();
        toParent.Send(static_cast<char>('0' + session.Locks.SessionLockSlot()));
        toParent.Send(session.Root.Text == u"v1" ? 'A' : 'a');
        // The parent's update holds the transaction lock: this session's wait for it ends at its time-out.
        try {
            session.Locks.LockObject(&session.Root, ltTransaction, 200);
            toParent.Send('t');
        } catch (const EHLVException& error) {
            toParent.Send(error.ErrorCode() == 300 ? 'T' : 't');
        }
        // Reading goes on meanwhile.
        session.Config.BeginRead();
        toParent.Send(session.Root.Text == u"v1" ? 'R' : 'r');
        session.Config.EndRead();
        toChild.Receive(); // the parent wrote v2
        session.Config.BeginRead();
        toParent.Send(session.Root.Text == u"v2" ? 'B' : 'b');
        toChild.Receive(); // the parent's write lock has timed out against this read
        session.Config.EndRead();
        toParent.Send('E');
        toChild.Receive(); // the parent wrote v3
        session.Config.BeginRead();
        toParent.Send(session.Root.Text == u"v3" ? 'C' : 'c');
        session.Config.EndRead();
        toChild.Receive(); // the parent's v4 failed
        TConfigSession fresh(dir, settings, true, 1, u"");
        fresh.Config.Open();
        toParent.Send(fresh.Root.Text == u"v3" ? 'D' : 'd');
        return 0;
    });
    ASSERT_GT(child, 0);

    TConfigSession session(dir, settings, true, 1, u"v1");
    session.Config.Open();
    session.Config.BeginUpdate();
    toChild.Send();
    EXPECT_EQ(toParent.Receive(), '2');
    EXPECT_EQ(toParent.Receive(), 'A');
    EXPECT_EQ(toParent.Receive(), 'T');
    EXPECT_EQ(toParent.Receive(), 'R');
    session.Root.Text = u"v2";
    session.Root.SetModified(true);
    session.Config.EndUpdate();
    toChild.Send();
    EXPECT_EQ(toParent.Receive(), 'B');

    // The child reads: the write lock of this update waits for its read byte and gives up at the time-out.
    session.Config.BeginUpdate();
    session.Root.Text = u"v3";
    session.Root.SetModified(true);
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { session.Locks.LockObject(&session.Root, ltWrite, 200); }),
              "300 Cannot lock the configuration TestConfig for write access");
    toChild.Send();
    EXPECT_EQ(toParent.Receive(), 'E');
    session.Config.EndUpdate();
    toChild.Send();
    EXPECT_EQ(toParent.Receive(), 'C');

    // A rewrite that fails after the file was cut: the old content comes back from the backup copy.
    session.Config.BeginUpdate();
    session.Root.Text = u"v4";
    session.Root.SetModified(true);
    BodyWriteFault = bwFail;
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { session.Config.EndUpdate(); }).substr(0, 25), "600 File manager error (C");
    BodyWriteFault = bwNone;
    EXPECT_TRUE(session.Config.Updating());
    EXPECT_FALSE(session.Files.FileExists(dir.Name("HLVConfig.HLVCfg.Old")));
    session.Config.CancelUpdate();
    EXPECT_EQ(session.Root.Text, u"v3");
    toChild.Send();
    EXPECT_EQ(toParent.Receive(), 'D');
    EXPECT_EQ(hlvtest::WaitChild(child), 0);
}

TEST(HLVConfigFile, RewriteInterruptedByADeadProcessIsRecovered)
{
    hlvtest::TTempDir dir;
    THLVEngineManagerSettings settings(nullptr);
    {
        TConfigSession creator(dir, settings, true, 1, u"committed");
        creator.Config.Open();
    }
    const std::string path = dir.Native("HLVConfig.HLVCfg");
    const std::string committed = FileBytes(path);
    const pid_t child = hlvtest::ForkChild([&]() -> int {
        TConfigSession session(dir, settings, true, 1, u"");
        session.Config.Open();
        session.Config.BeginUpdate();
        session.Root.Text = u"never committed";
        session.Root.SetModified(true);
        BodyWriteFault = bwKill; // dies while writing the body, after the file was cut to its header
        session.Config.EndUpdate();
        return 0;
    });
    EXPECT_EQ(hlvtest::WaitChild(child), -1);
    EXPECT_EQ(FileBytes(path).size(), 56u); // torn
    EXPECT_EQ(FileBytes(path + ".Old"), committed);

    TConfigSession reader(dir, settings, true, 1, u"");
    reader.Config.Open();
    EXPECT_EQ(reader.Root.Text, u"committed");
    EXPECT_EQ(FileBytes(path), committed);
    EXPECT_FALSE(reader.Files.FileExists(dir.Name("HLVConfig.HLVCfg.Old")));

    // Drop keeps a copy; a file created later under the name does not take that copy for an interrupted update.
    reader.Config.Drop();
    EXPECT_FALSE(reader.Files.FileExists(dir.Name("HLVConfig.HLVCfg")));
    EXPECT_TRUE(reader.Files.FileExists(dir.Name("HLVConfig.HLVCfg.Old")));
    TConfigSession recreated(dir, settings, true, 1, u"new");
    recreated.Config.Open();
    EXPECT_EQ(recreated.Config.Creations, 1);
    EXPECT_FALSE(recreated.Files.FileExists(dir.Name("HLVConfig.HLVCfg.Old")));
    TConfigSession again(dir, settings, true, 1, u"");
    again.Config.Open();
    EXPECT_EQ(again.Root.Text, u"new");
}

} // namespace hlv
