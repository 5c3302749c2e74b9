// The database lock file and catalog file: names in the database folder and in memory, the warning for a missing
// catalog, a foreign signature, and two processes sharing one database: session slots, shared and exclusive
// database locks, and the catalog read and written under its protocol.
#include <gtest/gtest.h>

#include <signal.h>

#include "hlv/common/hlvdbmgr.h"
#include "hlv/common/hlvmemfilemgr.h"
#include "hlv/storage/hlvdbfiles.h"
#include "tests/hlv/hlvstoragetest.h"
#include "tests/hlv/hlvtabletest.h"

namespace hlv {

namespace {

using hlvtest::TTestRoot;

// A catalog root with shared and exclusive space besides its transaction, read and write locks.
class TTestCatalog : public TTestRoot {
public:
    TTestCatalog() : TTestRoot(1, u"database") { SetName(u"Sales"); }
    int32_t GetLockSpaceOffset(THLVLockType ALockType) const override
    {
        return ALockType == ltShared || ALockType == ltExclusive ? 3 * 4096 : TTestRoot::GetLockSpaceOffset(ALockType);
    }
    int32_t GetLockSpaceRange(THLVLockType ALockType) const override
    {
        return ALockType == ltShared || ALockType == ltExclusive ? 4096 : TTestRoot::GetLockSpaceRange(ALockType);
    }
    int32_t GetLockIndex(THLVLockType ALockType) const override
    {
        return ALockType == ltShared || ALockType == ltExclusive ? 2 : TTestRoot::GetLockIndex(ALockType);
    }
};

// One session's open database: the lock manager and the catalog manager over the database folder.
struct TOpenDatabase {
    TOpenDatabase(const std::string& AFolder, THLVFileManager* AFiles = nullptr) : Environment(AFolder, AFiles)
    {
        Locks = std::make_unique<THLVDatabaseLockManager>(&Catalog, Environment.Database->FileManager(),
                                                          Environment.Database.get());
    }
    void Open()
    {
        Locks->Open();
        Files = std::make_unique<THLVCatalogManager>(&Catalog, Locks.get(), Environment.Database->FileManager(),
                                                     Environment.Database.get(), false);
        Files->Open();
    }

    hlvtest::TTableEnvironment Environment;
    TTestCatalog Catalog;
    std::unique_ptr<THLVDatabaseLockManager> Locks;
    std::unique_ptr<THLVCatalogManager> Files;
};

} // namespace

TEST(HLVDatabaseFiles, NamesAndTheMissingCatalogWarning)
{
    hlvtest::TTempDir dir;
    {
        TOpenDatabase database(dir.Path());
        database.Open();
        EXPECT_EQ(database.Locks->FullFileName(), dir.Name("HLVDatabase.HLVLck"));
        EXPECT_EQ(database.Files->FullFileName(), dir.Name("HLVDatabase.HLVCat"));
        EXPECT_EQ(database.Files->FullBackupCopyFileName(), dir.Name("HLVDatabase.HLVCat.Old"));
        ASSERT_EQ(database.Environment.Session.Events.size(), 1u);
        EXPECT_EQ(database.Environment.Session.Events[0],
                  u"1 33 The database catalog file " + dir.Name("HLVDatabase.HLVCat") +
                      u" was not present on disk and was automatically created");
    }
    {
        // Present now: no warning.
        TOpenDatabase database(dir.Path());
        database.Open();
        EXPECT_TRUE(database.Environment.Session.Events.empty());
    }
    {
        // A catalog written under another engine signature (neither the current nor the default one) is refused.
        hlvtest::TTempDir foreign;
        {
            TOpenDatabase other(foreign.Path());
            other.Environment.Engine.Settings().SetSignature(u"Another Engine");
            other.Open();
        }
        TOpenDatabase database(foreign.Path());
        EXPECT_EQ(hlvtest::EngineErrorOf([&] { database.Open(); }).substr(0, 4), "100 ");
    }
    // An in-memory database is named by database and created silently.
    THLVMemoryFileManager memory;
    memory.Initialize();
    TOpenDatabase database(dir.Path(), &memory);
    database.Environment.Database->SetInMemory(true);
    database.Open();
    EXPECT_EQ(database.Files->FullFileName(), u"TestDB\\HLVDatabase.HLVCat");
    EXPECT_EQ(database.Locks->FullFileName(), u"TestDB\\HLVDatabase.HLVLck");
    EXPECT_TRUE(database.Environment.Session.Events.empty());
    // An update of the catalog first drops what the database prepared against it.
    int dropped = 0;
    database.Files->SetOnBeginUpdate([&] { ++dropped; });
    database.Files->BeginUpdate();
    EXPECT_EQ(dropped, 1);
    database.Files->CancelUpdate();
    database.Environment.Database->SetSessionIsolation(true);
    EXPECT_EQ(database.Locks->FullFileName(),
              u"TestProcess\\" + IntegerToStr(database.Environment.Session.Handle()) +
                  u"\\TestSession\\TestDB\\HLVDatabase.HLVLck");
}

TEST(HLVDatabaseFiles, TwoProcessesShareOneDatabase)
{
    hlvtest::TTempDir dir;
    hlvtest::TPipe toChild;
    hlvtest::TPipe toParent;
    // The child starts before this process holds any lock.
    const pid_t child = hlvtest::ForkChild([&]() -> int {
        TOpenDatabase database(dir.Path());
        toChild.Receive();
        database.Open();
        toParent.Send(static_cast<char>('0' + database.Locks->SessionLockSlot()));
        // A shared database lock beside the parent's; an exclusive one is refused.
        toParent.Send(database.Locks->LockObject(&database.Catalog, ltShared, 1000) ? 'S' : 's');
        bool exclusive = false;
        try {
            exclusive = database.Locks->LockObject(&database.Catalog, ltExclusive, 100);
        } catch (const EHLVException&) {
        }
        toParent.Send(exclusive ? 'x' : 'X');
        // The catalog changed under the update protocol.
        database.Files->BeginUpdate();
        database.Catalog.Text = u"from the child";
        database.Catalog.SetModified(true);
        database.Files->EndUpdate();
        database.Locks->UnlockObject(&database.Catalog, ltShared);
        toParent.Send('U');
        // Once the parent let go of its shared lock, the exclusive one is granted.
        toChild.Receive();
        toParent.Send(database.Locks->LockObject(&database.Catalog, ltExclusive, 5000) ? 'E' : 'e');
        toChild.Receive();
        database.Locks->UnlockObject(&database.Catalog, ltExclusive);
        return 0;
    });
    ASSERT_GT(child, 0);
    // A failing check must not leave the child waiting.
    struct TChildGuard {
        pid_t Pid;
        bool Waited = false;
        ~TChildGuard()
        {
            if (!Waited) {
                kill(Pid, SIGKILL);
                hlvtest::WaitChild(Pid);
            }
        }
    } guard{child};

    // The parent's session took slot 1 in its configuration lock file; the database lock file uses the same slot.
    THLVEngineOSFileManager files(nullptr);
    files.Initialize();
    TTestRoot configuration;
    hlvtest::TTestLockManager configurationLocks(&configuration, &files, dir.Name("config.HLVLck"));
    configurationLocks.Open();
    TOpenDatabase database(dir.Path());
    database.Locks->ShareSessionSlot(configurationLocks);
    database.Open();
    EXPECT_EQ(database.Locks->SessionLockSlot(), configurationLocks.SessionLockSlot());
    ASSERT_TRUE(database.Locks->LockObject(&database.Catalog, ltShared, 1000));
    toChild.Send();
    EXPECT_EQ(toParent.Receive(), '2');
    EXPECT_EQ(toParent.Receive(), 'S');
    EXPECT_EQ(toParent.Receive(), 'X');
    EXPECT_EQ(toParent.Receive(), 'U');
    // The next read finds the changed catalog and loads it.
    database.Files->BeginRead();
    EXPECT_EQ(database.Catalog.Text, u"from the child");
    database.Files->EndRead();
    database.Locks->UnlockObject(&database.Catalog, ltShared);
    toChild.Send();
    EXPECT_EQ(toParent.Receive(), 'E');
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { database.Locks->LockObject(&database.Catalog, ltShared, 100); }),
              "300 Cannot lock the database Sales for shared access");
    toChild.Send();
    EXPECT_EQ(hlvtest::WaitChild(child), 0);
    guard.Waited = true;
    EXPECT_TRUE(database.Locks->LockObject(&database.Catalog, ltShared, 1000));
}

} // namespace hlv
