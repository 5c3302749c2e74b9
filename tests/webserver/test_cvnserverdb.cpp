// The server database file: round trip of all six registries, recovery of the on-disk states, older versions from a
// Python fixture, failed saves, a saving process killed at random points, and the deferred write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "../cvntestutil.h"
#include "serverregistries.h"

using namespace registrytest;

// Apart from the other test files of this program, which may share its translation unit.
namespace serverdbtest {

namespace {

// A file that can't be opened gives an empty string, just as an empty file does, so tests that
// care about presence ask Exists as well.
std::string ReadBytes(const std::string& AName)
{
    std::ifstream in(AName, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteBytes(const std::string& AName, const std::string& ABytes)
{
    // Truncating replaces the content but leaves the mode of an existing file alone. The stream's
    // destructor flushes and closes, so the bytes are in place when the call returns.
    std::ofstream out(AName, std::ios::binary | std::ios::trunc);
    out << ABytes;
}

bool Exists(const std::string& AName)
{
    // Succeeds for a folder as well as for a file, which matters where a test puts a folder under
    // the database's name.
    struct stat st {};
    return ::stat(AName.c_str(), &st) == 0;
}

int ModeOf(const std::string& AName)
{
    struct stat st {};
    // The mask drops the file type bits and keeps the permission bits, so a plain file with rw for
    // its owner compares equal to 0600. A failed stat gives -1, which no masked mode can equal.
    return ::stat(AName.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// The inflated content of a server database file, and its version field.
std::string Inflate(const std::string& AName)
{
    // Reads the file directly, without a TCVNServerDatabase, so no recovery runs and nothing on
    // disk changes. The bytes are copied into the returned string because the memory stream ends
    // with the function.
    TCVNFileStream file(UTF8ToString(AName), fmOpenRead);
    TCVNMemoryStream content;
    file.Decompress(content, cfZlib);
    return std::string(reinterpret_cast<const char*>(content.Memory()), static_cast<size_t>(content.Size()));
}

int64_t VersionField(const std::string& AName)
{
    // The version is the first eight bytes of the inflated content, read in the machine's byte
    // order. The content must be at least that long. Copying with memcpy avoids reading an integer
    // through a char pointer.
    const std::string content = Inflate(AName);
    int64_t version = 0;
    std::memcpy(&version, content.data(), sizeof(version));
    return version;
}

class CVNServerDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both files are created before a test passes Files.Name() to Populate.
        TouchFile(Files.File("Modules/demo.so"));
        TouchFile(Files.File("Applications/shop.kxa"));
    }

    std::string DbFile() const { return Folder.File("cvnsrvr.db"); }
    std::string LogFile() const { return Folder.File("cvnsrvr.db.log"); }

    // The database and its log get a folder apart from the module and application files.
    TTempFolder Folder;
    TTempFolder Files;
};

} // namespace

// ---- Round trip -----------------------------------------------------------------------------------------------------

TEST_F(CVNServerDatabase, AllSixRegistriesRoundTripThroughTheFile)
{
    TServerRegistries saved(Folder.Name());
    Populate(saved, Files.Name());
    saved.Database.SaveServerDatabase();

    EXPECT_TRUE(Exists(DbFile()));
    EXPECT_FALSE(Exists(LogFile()));
    EXPECT_EQ(ModeOf(DbFile()), 0600) << "the file holds password hashes and connection secrets";
    EXPECT_EQ(VersionField(DbFile()), ServerDatabaseVersion);

    TServerRegistries loaded(Folder.Name());
    // This entry is not in the file. The JSON comparison below would show it if a load added to
    // the registries instead of replacing their content.
    loaded.Privileges.AddPrivilege(u"BuiltIn", u"replaced by the file");
    loaded.Database.LoadServerDatabase();

    // Three views are compared because one alone could hide a loss: the definitions as JSON, the
    // reference counts, and the raw content in hex.
    EXPECT_EQ(loaded.AllJSON(), saved.AllJSON());
    EXPECT_EQ(loaded.RefCounts(), saved.RefCounts());
    EXPECT_EQ(loaded.ContentHex(), saved.ContentHex()) << "secrets and hashes are stored as they were";
    // The literal is needed besides the comparison with saved, which would also pass if both sides
    // counted wrongly in the same way. The three references of ReadOrders are the three objects
    // named in the error below.
    EXPECT_EQ(loaded.RefCounts(),
              "GetUsers=0 ReadOrders=3 RunDemo=1 WriteOrders=2 Clerks=1 Public=1 ");
    EXPECT_EQ(loaded.Database.DatabaseVersion().Scaled, ServerDatabaseVersion);

    // The loaded references work: a guarded privilege names every object that refers to it.
    EXPECT_EQ(ErrorOf([&] { loaded.Privileges.RemovePrivilege(u"ReadOrders"); }),
              "The privilege ReadOrders is still referenced by the following 3 object(s):\r\n\r\n"
              "Clerks (Role)\r\nOrders (Database)\r\nshop (Server Application)");
    EXPECT_EQ(ErrorOf([&] { loaded.Privileges.RemovePrivilege(u"WriteOrders"); }),
              "The privilege WriteOrders is still referenced by the following 2 object(s):\r\n\r\n"
              "Clerks (Role)\r\nCustomers (Dataset)");
    // Logging in with the password shows that the loaded hash still verifies, which goes beyond
    // its bytes being equal.
    TStringArray roles, privileges;
    String fullName;
    loaded.Users.AuthenticateUser(u"Administrator", u"second", roles, privileges, fullName);
    EXPECT_EQ(U8(fullName), "Administrator User");
}

// Both leftovers are readable by others and neither is a database. The log matters as much as the
// file: it is renamed to the database name, so a mode kept from the stale log would end up on the
// database.
TEST_F(CVNServerDatabase, ASaveReplacesAnOlderFileAndItsMode)
{
    WriteBytes(DbFile(), "old");
    ::chmod(DbFile().c_str(), 0644);
    WriteBytes(LogFile(), "stale log of an interrupted write");
    ::chmod(LogFile().c_str(), 0644);
    TServerRegistries saved(Folder.Name());
    Populate(saved, Files.Name());
    saved.Database.SaveServerDatabase();
    EXPECT_EQ(ModeOf(DbFile()), 0600);
    EXPECT_FALSE(Exists(LogFile()));
    TServerRegistries loaded(Folder.Name());
    loaded.Database.LoadServerDatabase();
    EXPECT_EQ(loaded.AllJSON(), saved.AllJSON());
}

// ---- Recovery -------------------------------------------------------------------------------------------------------

TEST_F(CVNServerDatabase, RecoveryOfTheFourOnDiskStates)
{
    // Two complete contents: OLD (a privilege "Old") and NEW (a privilege "New").
    std::string oldBytes, newBytes;
    // Each pass saves one privilege through fresh registries, keeps the bytes in memory and
    // removes the file, so the second pass starts from an empty folder as the first did.
    for (auto [name, bytes] : {std::pair{u"Old", &oldBytes}, std::pair{u"New", &newBytes}}) {
        TServerRegistries r(Folder.Name());
        r.Privileges.AddPrivilege(name, u"");
        r.Database.SaveServerDatabase();
        *bytes = ReadBytes(DbFile());
        ::unlink(DbFile().c_str());
    }
    // Half of a zlib stream lacks its end and its checksum, so it can be recognised as incomplete.
    const std::string partial = newBytes.substr(0, newBytes.size() / 2);

    // The rule behind the table: while a database file exists it wins, and a log beside it is
    // neither used nor removed, even a complete one. Without a database file a complete log takes
    // its place and a partial one is deleted.
    struct {
        const char* State;
        // A null pointer here or in Log means that the file is not created for this case.
        const std::string* Db;
        const std::string* Log;
        const char* Loaded; // the privilege found after the load
        bool DbAfter;
        bool LogAfter;
    } cases[] = {
        {"file only", &oldBytes, nullptr, "Old", true, false},
        {"file and complete log", &oldBytes, &newBytes, "Old", true, true},
        {"file and partial log", &oldBytes, &partial, "Old", true, true},
        {"complete log only", nullptr, &newBytes, "New", true, false},
        {"partial log only", nullptr, &partial, "BuiltIn", false, false},
        {"neither", nullptr, nullptr, "BuiltIn", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.State);
        ::unlink(DbFile().c_str());
        ::unlink(LogFile().c_str());
        if (c.Db)
            WriteBytes(DbFile(), *c.Db);
        if (c.Log)
            WriteBytes(LogFile(), *c.Log);
        TServerRegistries r(Folder.Name());
        // Marks the case where nothing is loaded: the registry then keeps this entry, while a load
        // replaces it with "Old" or "New".
        r.Privileges.AddPrivilege(u"BuiltIn", u"");
        ASSERT_EQ(ErrorOf([&] { r.Database.LoadServerDatabase(); }), "(no error)");
        TStringArray names;
        r.Privileges.Instances().GetNames(names, false);
        // Stops the test before names[0] is read from an empty array. A count of two would mean
        // that loaded and earlier entries were mixed.
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(U8(names[0]), c.Loaded);
        EXPECT_EQ(Exists(DbFile()), c.DbAfter);
        EXPECT_EQ(Exists(LogFile()), c.LogAfter);
        // Applies to the one case that starts without a database file and ends with one. The bytes
        // must match exactly, so recovery takes the log over as it is and does not write the
        // content anew.
        if (c.Db == nullptr && c.DbAfter) {
            EXPECT_EQ(ReadBytes(DbFile()), newBytes) << "the complete log became the database";
        }
    }
}

TEST_F(CVNServerDatabase, ACorruptFileFailsTheLoadNamingTheFile)
{
    WriteBytes(DbFile(), "this is not a zlib stream");
    TServerRegistries r(Folder.Name());
    const std::string error = ErrorOf([&] { r.Database.LoadServerDatabase(); });
    // Calling rfind with position 0 tests for a prefix, as it can match at the start only. The
    // text after the last parenthesis is left open because it comes from the decompression error.
    EXPECT_EQ(error.rfind("Error reading from the web server database " + DbFile() +
                              " (An error occurred while uncompressing data (",
                          0),
              0u)
        << error;

    // A file that inflates but ends inside a record fails with the stream's read error, unchanged.
    TServerRegistries full(Folder.Name());
    Populate(full, Files.Name());
    TCVNMemoryStream content;
    full.Database.SaveToStream(content, TCVNObjectVersion(ServerDatabaseVersion));
    // The cut is made in the raw content, before compression. The zlib stream is therefore whole,
    // inflating succeeds, and the failure comes from reading the last record.
    content.SetSize(content.Size() - 3);
    content.SetPosition(0);
    TCVNMemoryStream compressed;
    content.Compress(compressed, cfZlib);
    WriteBytes(DbFile(), std::string(reinterpret_cast<const char*>(compressed.Memory()),
                                     static_cast<size_t>(compressed.Size())));
    // Unlike the decompression error above, this one must arrive without the "Error reading from
    // the web server database" text in front.
    EXPECT_EQ(ErrorOf([&] { r.Database.LoadServerDatabase(); }).rfind("Stream read failure", 0), 0u);
}

// ---- Older versions -------------------------------------------------------------------------------------------------

TEST_F(CVNServerDatabase, OlderFileVersionsLoadAndAreUpgradedByTheNextSave)
{
    // Both older versions must give this same result. The database's own Privilege is empty here,
    // while the Select and Update commands each name one.
    const std::string expectedDatabases =
        "{\"Databases\":[{\"Name\":\"Orders\",\"Description\":\"Order entry\",\"EngineType\":2,"
        "\"Properties\":{\"ConnectionString\":\"Driver=SQLite3;Database=orders.db\",\"Timeout\":30},"
        "\"Privilege\":\"\",\"DataSets\":[{\"Name\":\"Customers\",\"Description\":\"All customers\","
        "\"LocalizeDateTimes\":true,\"Commands\":["
        "{\"Name\":\"Delete\",\"Description\":\"\",\"SQL\":\"DELETE FROM customers WHERE id=:Old_id\","
        "\"Logged\":false,\"Privilege\":\"\"},"
        "{\"Name\":\"Select\",\"Description\":\"\",\"SQL\":\"SELECT * FROM customers\",\"Logged\":false,"
        "\"Privilege\":\"ReadOrders\"},"
        "{\"Name\":\"Update\",\"Description\":\"\",\"SQL\":\"UPDATE customers SET name=:name WHERE id=:Old_id\","
        "\"Logged\":true,\"Privilege\":\"WriteOrders\"}]}]}]}";

    for (const int version : {30000, 30050}) {
        SCOPED_TRACE(version);
        // Starts at a failing value, so a command that never sets it cannot pass for a success.
        int exitCode = -1;
        const std::string output = cvntest::RunCommand(
            "python3 '" CVN_TEST_DATA_DIR "/write_serverdb.py' '" + DbFile() + "' " + std::to_string(version),
            &exitCode);
        ASSERT_EQ(exitCode, 0) << output;

        TServerRegistries r(Folder.Name());
        r.Database.LoadServerDatabase();
        // After a load the version is the one found in the file, not the current one. It changes
        // to ServerDatabaseVersion with the save further down.
        EXPECT_EQ(r.Database.DatabaseVersion().Scaled, version);
        EXPECT_EQ(RegistryJSON(r.Databases), expectedDatabases);
        EXPECT_EQ(RegistryJSON(r.Applications),
                  "{\"Applications\":[{\"Name\":\"shop\",\"FileName\":\"\\/Applications\\/shop.kxa\","
                  "\"Privilege\":\"ReadOrders\"}]}");
        EXPECT_EQ(r.RefCounts(), "ReadOrders=3 WriteOrders=1 Clerks=1 ");
        // Taken before the update, so the searches at the end can tell the two states apart.
        // Neither "All customers" nor "All our customers" contains the other, so a hit is
        // unambiguous.
        const std::string json = r.AllJSON();

        // The next save writes the current layout, which loads to the same definitions.
        r.Databases.UpdateDataSet(u"Orders", u"Customers", u"All our customers", true);
        r.Database.SaveServerDatabase();
        EXPECT_EQ(r.Database.DatabaseVersion().Scaled, ServerDatabaseVersion);
        EXPECT_EQ(VersionField(DbFile()), ServerDatabaseVersion);
        // Fresh registries are needed here: r already holds the definitions, so loading into it
        // would prove less about what the new file contains.
        TServerRegistries reloaded(Folder.Name());
        reloaded.Database.LoadServerDatabase();
        EXPECT_EQ(reloaded.AllJSON(), r.AllJSON());
        EXPECT_NE(json.find("All customers"), std::string::npos);
        EXPECT_NE(reloaded.AllJSON().find("All our customers"), std::string::npos);
        ::unlink(DbFile().c_str());
    }
}

// ---- Failed saves ---------------------------------------------------------------------------------------------------

namespace {

// A registry whose stream form fails part way, as a full memory or a broken record would.
class TFailingThingManager : public TTestThingManager {
public:
    // The base class writes first, so the stream has already received data when the exception
    // leaves. That makes it a failure in the middle of a save and not before it.
    void SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion) override
    {
        TTestThingManager::SaveToStream(AStream, AVersion);
        if (Fail)
            throw Exception(String(u"the registry cannot be written"));
    }
    // Off at first, so the opening save can produce the file that the failed one must leave alone.
    bool Fail = false;
};

} // namespace

TEST_F(CVNServerDatabase, AFailedSaveKeepsTheOldFileAndLeavesNoLog)
{
    TServerRegistries r(Folder.Name());
    TFailingThingManager things;
    // A second database object over the registries of r, with things in place of its own module
    // instances. It refers to things rather than copying it, since setting Fail later changes its
    // saves, so things and r must outlive it.
    TCVNServerDatabase database(r.Privileges, r.Roles, r.Users, r.Databases, r.Modules, things);
    database.SetDatabaseDirectory(Folder.Name());
    r.Privileges.AddPrivilege(u"Kept", u"");
    database.SaveServerDatabase();
    // Holds "Kept" but not "Lost", which is added afterwards. Equal bytes after the failure
    // therefore show that nothing of the failed save reached the database file.
    const std::string before = ReadBytes(DbFile());

    r.Privileges.AddPrivilege(u"Lost", u"");
    things.Fail = true;
    EXPECT_EQ(ErrorOf([&] { database.SaveServerDatabase(); }),
              "Error writing the web server database " + DbFile() +
                  " to the transaction log (the registry cannot be written)");
    EXPECT_EQ(ReadBytes(DbFile()), before);
    EXPECT_FALSE(Exists(LogFile()));

    // The database name taken by a folder: the rename fails, the folder and no log remain.
    things.Fail = false;
    ::unlink(DbFile().c_str());
    // A file cannot be renamed onto a folder. The entry placed inside also keeps the folder from
    // being removed as an empty one, and proves at the end that its content was left alone.
    ASSERT_EQ(::mkdir(DbFile().c_str(), 0700), 0);
    WriteBytes(DbFile() + "/keep", "x");
    const std::string error = ErrorOf([&] { database.SaveServerDatabase(); });
    // This message lacks "to the transaction log", which separates a failure in replacing the
    // database from the earlier one in writing the log. The reason in parentheses is left open.
    EXPECT_EQ(error.rfind("Error writing the web server database " + DbFile() + " (", 0), 0u) << error;
    EXPECT_FALSE(Exists(LogFile()));
    EXPECT_TRUE(Exists(DbFile() + "/keep"));
}

// ---- Crash test -----------------------------------------------------------------------------------------------------

namespace {

// Each saved generation holds exactly this many privileges, so a different count after a load is
// also a sign of damage.
constexpr int CrashPrivileges = 300;

// Sets every privilege's description (and the administrator's full name) to the generation: a file holds one
// generation throughout, or it is torn.
void WriteGeneration(TServerRegistries& R, int64_t AGeneration)
{
    // The digits come first and the dots after them, for example "2000000" followed by 64 dots.
    // LoadedGeneration relies on this order to get the number back.
    const String text = UTF8ToString(std::to_string(AGeneration) + std::string(64, '.'));
    // The first call on empty registries adds the privileges and later calls update them, so the
    // count stays the same from one generation to the next.
    for (int i = 0; i < CrashPrivileges; ++i) {
        const String name = UTF8ToString("P" + std::to_string(i));
        if (R.Privileges.PrivilegeExists(name))
            R.Privileges.UpdatePrivilege(name, text);
        else
            R.Privileges.AddPrivilege(name, text);
    }
}

// The generation of a loaded file (-1: no file was loaded); fails the test when the file is torn.
int64_t LoadedGeneration(TServerRegistries& R)
{
    if (R.Privileges.Instances().Count() == 0)
        return -1;
    // An EXPECT, because the ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    EXPECT_EQ(R.Privileges.Instances().Count(), CrashPrivileges);
    std::string first;
    for (int i = 0; i < R.Privileges.Instances().Count(); ++i) {
        const std::string description =
            U8(static_cast<TCVNPrivilege*>(R.Privileges.Instances().GetInstance(i))->Description());
        if (i == 0)
            first = description;
        else if (description != first)
            ADD_FAILURE() << "torn file: " << first << " and " << description;
    }
    // The conversion stops at the first character that is not a digit, so the dots are ignored:
    // "2000000...." gives 2000000.
    return std::stoll(first);
}

// Starts this same test program again, limited to the endless saving test, and passes the folder
// and first generation through the environment. Returns the child's process id, or -1 if it could
// not be started. The caller must kill the child and wait for it.
pid_t SpawnSaver(const std::string& AFolder, int64_t AStart)
{
    char self[4096];
    // The call does not terminate the text it writes, so one byte of the buffer is held back for
    // the zero set at self[n].
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return -1;
    self[n] = 0;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        env.emplace_back(*e);
    // The additions go into a copy of the environment, so the test process itself never has these
    // variables set.
    env.push_back("CVN_SERVERDB_SAVER_DIR=" + AFolder);
    env.push_back("CVN_SERVERDB_SAVER_START=" + std::to_string(AStart));
    // The pointers lead into the strings of env, so they are collected after the last push_back.
    // Growing the vector later could move the strings and leave the pointers dangling.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=CVNServerDatabaseCrash.DISABLED_SaveInALoop";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self, filter.data(), disabled.data(), nullptr};
    // The child's test output is of no interest.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Redirects standard output alone. Standard error is still inherited, so messages written
    // there by the child stay visible.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Reports failure through its return value and not through errno. The pid is meaningful only
    // when that value is zero.
    const int rc = ::posix_spawn(&pid, self, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

} // namespace

// The child of the crash test: saves generation after generation until it is killed.
TEST(CVNServerDatabaseCrash, DISABLED_SaveInALoop)
{
    // Running all disabled tests by hand also reaches this one. Without the two variables it must
    // skip, or the run would never end.
    const char* folder = std::getenv("CVN_SERVERDB_SAVER_DIR");
    const char* start = std::getenv("CVN_SERVERDB_SAVER_START");
    if (folder == nullptr || start == nullptr)
        GTEST_SKIP() << "run by the crash test only";
    TServerRegistries r(UTF8ToString(folder));
    // The loop has no exit condition. The registries start empty and are not loaded from the
    // folder, so the first save already replaces whatever an earlier round left there.
    for (int64_t generation = std::stoll(start);; ++generation) {
        WriteGeneration(r, generation);
        r.Database.SaveServerDatabase();
    }
}

TEST_F(CVNServerDatabase, AProcessKilledWhileSavingLeavesALoadableFile)
{
    std::mt19937 random(std::random_device{}());
    int64_t lastSeen = -1;
    int bothFilesSeen = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // Rounds lie a million generations apart: round 0 starts at 1000000 and round 1 at
        // 2000000. As long as a child makes fewer saves than that, the number found in a file
        // tells which round wrote it.
        const int64_t start = (round + 1) * 1000000LL;
        const pid_t pid = SpawnSaver(Folder.Path(), start);
        ASSERT_GT(pid, 0);
        if (round > 0) {
            // Let the child load nothing of its own: wait for its first save, then kill it at a random point of
            // the following ones.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            int64_t seen = lastSeen;
            // Ends once this round's child has replaced the file of the round before. If the
            // deadline passes first, the test goes on and the check of the generation against
            // start fails below.
            while (seen < start && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                // Read the database file only: a load's recovery must not run beside a writing server.
                if (!Exists(DbFile()))
                    continue;
                // The child may replace the file during this read. The file already opened keeps
                // its content, so the probe still sees one whole generation.
                const std::string content = Inflate(DbFile());
                TCVNMemoryStream stream;
                stream.WriteBuffer(content.data(), static_cast<int64_t>(content.size()));
                stream.SetPosition(0);
                // Created without a folder and filled from the stream, so it never touches the
                // directory the child is working in.
                TServerRegistries probe;
                probe.Database.LoadFromStream(stream);
                seen = LoadedGeneration(probe);
            }
            // Gives a delay from 0 to 39.999 milliseconds, so different rounds can hit different
            // steps of a save.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
        } else {
            // The first round may die before any file exists.
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 400));
        }
        ::kill(pid, SIGKILL);
        // Waiting matters for more than the status: the child is certainly gone before the load
        // below, whose recovery may rename or delete files in the folder.
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver ended on its own";

        // Both files together mean that the kill came after a log was created and before it
        // replaced the database. The bool counts as 0 or 1.
        bothFilesSeen += Exists(DbFile()) && Exists(LogFile());
        TServerRegistries r(Folder.Name());
        ASSERT_EQ(ErrorOf([&] { r.Database.LoadServerDatabase(); }), "(no error)");
        const int64_t generation = LoadedGeneration(r);
        // In round 0 both values may be -1, when the child died before its first finished save.
        // From then on a round must not fall behind the one before it.
        EXPECT_GE(generation, lastSeen) << "an older state came back";
        if (round > 0) {
            // The wait above saw this round's file on disk before the kill, so a finished save
            // must still be there afterwards.
            EXPECT_GE(generation, start);
        }
        lastSeen = generation;
    }
    // Recorded for information and not checked, since random timing may never hit the moment when
    // both files exist.
    RecordProperty("InterruptedWrites", bothFilesSeen);
}

// ---- Deferred write -------------------------------------------------------------------------------------------------

namespace {

// Polls every 5 milliseconds. The condition is tested before the deadline, so it is evaluated at
// least once and a condition that already holds returns without a sleep.
template <class F> bool WaitUntil(F ACondition, int AMilliseconds = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(AMilliseconds);
    while (!ACondition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

TEST(CVNDeferredWrite, ChangesWithinTheDelayMakeOneWrite)
{
    // Atomic because the write runs on another thread while the test waits here.
    std::atomic<int> writes{0};
    TCVNDeferredWrite writer([&] { ++writes; }, 300);
    const auto first = std::chrono::steady_clock::now();
    writer.ScheduleWrite();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    writer.ScheduleWrite();
    ASSERT_TRUE(WaitUntil([&] { return writes.load() == 1; }));
    // The delay counts at least from the first change: with changes at about 0 and 100
    // milliseconds, the single write may not come before 300.
    EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(300));
    EXPECT_FALSE(writer.WritePending());
    // With nothing left to write the timer turns itself off. The sleep that follows is longer than
    // the delay of 300, so another tick would have shown up as a second write.
    ASSERT_TRUE(WaitUntil([&] { return !writer.TimerEnabled(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(writes.load(), 1) << "a write without a change since";
}

TEST(CVNDeferredWrite, AChangeDuringAWriteIsWrittenByTheNextTick)
{
    std::atomic<int> writes{0};
    // The callback needs the writer before the writer is constructed, so it goes through this
    // pointer. It must be set before the first ScheduleWrite, which is what can start the
    // callback.
    TCVNDeferredWrite* self = nullptr;
    TCVNDeferredWrite writer(
        [&] {
            // Only the first write schedules another, so the count settles at two. Had the end of
            // the first write cleared the new change as well, the second would never come and the
            // wait would time out.
            if (++writes == 1)
                self->ScheduleWrite(); // a change arrives while the first write runs
        },
        50);
    self = &writer;
    writer.ScheduleWrite();
    ASSERT_TRUE(WaitUntil([&] { return writes.load() == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return !writer.TimerEnabled(); }));
    EXPECT_FALSE(writer.WritePending());
}

TEST(CVNDeferredWrite, AFailedWriteIsReportedAndRetriedAndFlushWritesAtOnce)
{
    std::atomic<int> attempts{0};
    std::atomic<bool> fail{true};
    // Guards lastError, which the writer's thread sets and the test reads. The variables used by
    // the callbacks are declared before the writer and are therefore destroyed after it.
    std::mutex lock;
    std::string lastError;
    TCVNDeferredWrite writer(
        [&] {
            ++attempts;
            if (fail)
                throw Exception(String(u"No space left on device"));
        },
        30);
    writer.SetOnError([&](const String& AMessage) {
        std::lock_guard<std::mutex> guard(lock);
        lastError = U8(AMessage);
    });
    writer.ScheduleWrite();
    // Three attempts after a single ScheduleWrite show that a failed write is repeated without a
    // new change.
    ASSERT_TRUE(WaitUntil([&] { return attempts.load() >= 3; }));
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(lastError, "No space left on device");
    }
    EXPECT_TRUE(writer.WritePending());
    // Two and not three: the third attempt is counted as it begins, so its failure may not be
    // recorded yet when this line runs.
    EXPECT_GE(writer.FailureCount(), 2);

    // At stop the pending change is written at once; its error reaches the caller.
    EXPECT_EQ(ErrorOf([&] { writer.Flush(); }), "No space left on device");
    // The failed Flush left the change pending, so a second Flush has something to write and
    // clears it once the write succeeds.
    fail = false;
    writer.Flush();
    EXPECT_FALSE(writer.WritePending());
    const int after = attempts.load();
    writer.ScheduleWrite(); // no timer any more: nothing runs
    // More than three times the delay of 30 milliseconds, so a timer that was still running would
    // have made another attempt by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(attempts.load(), after);
}

} // namespace serverdbtest
