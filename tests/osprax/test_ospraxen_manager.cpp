// Tests of the ISAM engine manager: settings and lock geometry, versions, the cipher rule for whole buffers,
// compression against Python's zlib, custom functions, trigger hooks and the database server's administration.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_session.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;

namespace {

// Runs an action and turns an engine error into its code, so a test can compare codes in one line.
// Zero means that nothing was thrown. Exceptions of another type are not caught here: they leave
// the helper and fail the test, so a wrong exception type cannot pass for a wrong code.
uint16_t CodeOf(const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (const EOSPRAXEngineError& e) {
        return e.ErrorCode();
    }
    return 0;
}

} // namespace

TEST(OSPRAXEngineManager, DefaultsAndLockGeometry)
{
    // Everything down to Initialize is checked on a manager that has only been constructed: names,
    // extensions and buffer limits already have their defaults, while the file limit and the lock
    // positions checked here are still zero. Code that locks files therefore depends on Initialize
    // having run.
    TOSPRAXEngineManager manager;
    EXPECT_FALSE(manager.Initialized());
    EXPECT_FALSE(manager.IsServer());
    EXPECT_EQ(manager.LockFileName(), "osprax.lck");
    EXPECT_EQ(manager.MaximumFileSize(), 0);
    EXPECT_EQ(manager.ReadLockByte(), 0);
    EXPECT_EQ(manager.SemaphoreLockRange(), 0);
    EXPECT_EQ(manager.DataExtension(), ".dat");
    EXPECT_EQ(manager.IndexBackupExtension(), ".ibk");
    EXPECT_EQ(manager.BlobUpgradeExtension(), ".bup");
    EXPECT_EQ(manager.BlobTempExtension(), ".blb");
    // The record and index caches are sized to the machine: between 4 and 64 MB per table file.
    EXPECT_GE(manager.MaxIndexBufferSize(), 4 << 20);
    EXPECT_LE(manager.MaxIndexBufferSize(), 64 << 20);
    EXPECT_EQ(manager.MaxDataBufferSize(), manager.MaxIndexBufferSize());
    EXPECT_EQ(manager.MaxBlobBufferCount(), 8192);
    EXPECT_EQ(manager.FilterIndexThreshhold(), 1);
    EXPECT_EQ(manager.TransLockTimeout(), 90);
    EXPECT_EQ(manager.MaxReadLockCount(), 100);
    // The default signature and the replacement below are both ten characters long, so the test
    // never tries another length.
    EXPECT_EQ(manager.Signature().size(), 10u);
    EXPECT_TRUE(MD5DigestsEqual(manager.SignatureDigest(), DefaultSignatureDigest()));
    // The digest follows the signature at once, without Initialize. A digest cached from the old
    // signature would fail the next check.
    manager.SetSignature("MYSIGNATUR");
    EXPECT_TRUE(MD5DigestsEqual(manager.SignatureDigest(), MD5DigestOfString("MYSIGNATUR")));

    manager.Initialize("db.lck");
    EXPECT_TRUE(manager.Initialized());
    EXPECT_EQ(manager.LockFileName(), "db.lck");
    // The limits and lock positions are filled in by Initialize, and the lock file name passed to
    // it replaces the default.
    EXPECT_EQ(manager.MaximumFileSize(), 128000000000LL);
    EXPECT_EQ(manager.MaximumNumRecords(), 1000000000);
    // The lock bytes are counted down from the top of the signed 64-bit range, far above the
    // 128000000000 bytes a file may reach, so a lock never falls on stored data. The transaction
    // byte is 65535 below INT64_MAX, and the read byte is another 4096 (0x1000) below that.
    EXPECT_EQ(manager.FileLockByte(), INT64_MAX);
    EXPECT_EQ(manager.TransLockByte(), 0x7FFFFFFFFFFF0000LL);
    EXPECT_EQ(manager.ReadLockByte(), 0x7FFFFFFFFFFEF000LL);
    // Read, write and transaction write locks start at the same byte, so they meet each other
    // there. Moving one of them alone would let locks that should conflict pass each other.
    EXPECT_EQ(manager.WriteLockByte(), manager.ReadLockByte());
    EXPECT_EQ(manager.TransWriteLockByte(), manager.ReadLockByte());
    EXPECT_EQ(manager.TransWriteLockRange(), 268431360);
    // The record range equals the maximum number of records, one position for each possible
    // record. Raising one limit without the other breaks that match.
    EXPECT_EQ(manager.RecordLockRange(), 1000000000);
    // The semaphores begin one whole record range below the top: INT64_MAX minus 1000000000
    // (0x3B9ACA00) gives 0x7FFFFFFFC46535FF. The position is checked both as a formula and as a
    // literal, so a changed range cannot move it unnoticed.
    EXPECT_EQ(manager.SemaphoreLockByte(), INT64_MAX - 1000000000);
    EXPECT_EQ(manager.SemaphoreLockByte(), 0x7FFFFFFFC46535FFLL);
    EXPECT_EQ(manager.SemaphoreLockRange(), 1024);
    EXPECT_GT(manager.LocaleCount(), 1);

    // Reset drops what Initialize built, here the locales, but leaves settings such as the
    // extensions alone. The same object must then accept a second Initialize.
    manager.Reset();
    EXPECT_FALSE(manager.Initialized());
    EXPECT_EQ(manager.LocaleCount(), 0);
    EXPECT_EQ(manager.DataExtension(), ".dat");
    manager.Initialize("again.lck");
    EXPECT_TRUE(manager.Initialized());
}

TEST(OSPRAXEngineManager, Versions)
{
    // Versions 0 to 6 have a text and are valid. 7 is the first number past the end: it must give
    // an empty text instead of an error, and be reported as invalid.
    const std::map<int, std::string> texts = {{0, "1.00"}, {1, "1.02"}, {2, "1.04"}, {3, "1.08"},
                                              {4, "2.00"}, {5, "3.00"}, {6, "4.00"}, {7, ""}};
    for (const auto& [version, text] : texts) {
        EXPECT_EQ(TOSPRAXEngineManager::VersionToStr(static_cast<uint8_t>(version)), text);
        EXPECT_EQ(TOSPRAXEngineManager::ValidVersion(static_cast<uint8_t>(version)), version < 7);
    }
}

TEST(OSPRAXEngineManager, EncryptLeavesThePartialBlockAndRestartsTheChain)
{
    TOSPRAXEngineManager manager;
    const TMD5Digest key = MD5DigestOfString("secret");
    TOSPRAXCryptoData state;
    int32_t stateSize = 0;
    // CryptoInit allocates the state and reports its size through the last argument. One state
    // serves all the calls below, which is why each call has to restart the chain itself.
    manager.CryptoInit(key.Bytes, 16, state, stateSize);
    EXPECT_EQ(stateSize, 4184);

    // Twenty bytes are two cipher blocks of 8 and a rest of 4, so one buffer shows both the
    // encrypted part and the part left alone.
    uint8_t original[20];
    for (int i = 0; i < 20; ++i)
        original[i] = static_cast<uint8_t>(i * 7);
    uint8_t first[20];
    uint8_t second[20];
    std::memcpy(first, original, 20);
    std::memcpy(second, original, 20);
    manager.Encrypt(state.get(), first, 20);
    // The same plain text goes through the same state a second time. If the chain carried over
    // from the first call, this result would differ from the first one.
    manager.Encrypt(state.get(), second, 20);
    EXPECT_NE(std::memcmp(first, original, 8), 0);
    EXPECT_NE(std::memcmp(first + 8, original + 8, 8), 0);
    // The last 4 bytes do not fill a block and stay as plain text. Callers that need a whole
    // buffer protected must pass a multiple of 8.
    EXPECT_EQ(std::memcmp(first + 16, original + 16, 4), 0);
    EXPECT_EQ(std::memcmp(first, second, 20), 0);
    // Chained: the second block differs from the first block's cipher of the same plain text.
    uint8_t repeated[16] = {};
    // Both blocks hold the same zeros. Without chaining they would encrypt to the same 8 bytes.
    manager.Encrypt(state.get(), repeated, 16);
    EXPECT_NE(std::memcmp(repeated, repeated + 8, 8), 0);
    // Decrypt must skip the same 4 byte tail that Encrypt skipped, or the comparison over all 20
    // bytes would fail.
    manager.Decrypt(state.get(), first, 20);
    EXPECT_EQ(std::memcmp(first, original, 20), 0);

    // A failing block hook still restarts the chain.
    int resets = 0;
    // The hook replaces the block cipher, and its exception reaches the caller as it is, unlike
    // the compression hooks, whose exceptions become engine errors. The reset hook is installed
    // just before the failing call, so the single reset counted belongs to that call.
    manager.SetOnEncryptBlock([](void*, void*) { throw std::runtime_error("cipher"); });
    manager.SetOnCryptoReset([&](void*) { ++resets; });
    EXPECT_THROW(manager.Encrypt(state.get(), second, 20), std::runtime_error);
    EXPECT_EQ(resets, 1);
}

TEST(OSPRAXEngineManager, CompressionRoundTripsWithPythonZlib)
{
    TOSPRAXEngineManager manager;
    // The rows repeat every 97 entries and come to 34480 bytes: 520 rows of 6 and 4480 rows of 7.
    // The packed result must therefore stay below 8620 bytes.
    std::string data;
    for (int i = 0; i < 5000; ++i)
        data += "row " + std::to_string(i % 97) + ";";
    std::vector<uint8_t> packed;
    manager.Compress(data.data(), static_cast<int32_t>(data.size()), 9, packed);
    EXPECT_LT(packed.size(), data.size() / 4);
    EXPECT_EQ(packed[0], 0x78); // the zlib header
    // The check runs both ways: Python inflates the engine's output and prints its length and MD5,
    // then prints a stream of its own in hexadecimal for the engine to inflate. Each print gives
    // one line, hence the two lines expected.
    const std::vector<std::string> out = ospraxtest::RunPython(
        "import sys, zlib, hashlib\n"
        "d = zlib.decompress(open(sys.argv[1], 'rb').read())\n"
        "print(len(d), hashlib.md5(d).hexdigest())\n"
        "print(zlib.compress(b'python side ' * 300, 6).hex())\n",
        std::string(packed.begin(), packed.end()));
    ASSERT_EQ(out.size(), 2u);
    std::string digest = MD5DigestToHexStr(MD5DigestOfString(data));
    // Python prints the digest in lower case, so this one is lowered before comparing. The cast to
    // unsigned char is needed because tolower is undefined for negative values.
    for (char& c : digest)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(out[0], std::to_string(data.size()) + " " + digest);
    std::vector<uint8_t> fromPython;
    // Two digits make one byte, for example "78" gives 0x78. The bound i + 1 leaves out a single
    // character left at the end instead of reading past it.
    for (size_t i = 0; i + 1 < out[1].size(); i += 2)
        fromPython.push_back(static_cast<uint8_t>(std::stoi(out[1].substr(i, 2), nullptr, 16)));
    std::vector<uint8_t> unpacked;
    manager.Decompress(fromPython.data(), static_cast<int32_t>(fromPython.size()), unpacked);
    std::string expected;
    for (int i = 0; i < 300; ++i)
        expected += "python side ";
    EXPECT_EQ(std::string(unpacked.begin(), unpacked.end()), expected);
}

TEST(OSPRAXEngineManager, CompressionFailuresAre15001And15002)
{
    TOSPRAXEngineManager manager;
    std::vector<uint8_t> out;
    const char text[] = "abcabcabcabcabcabcabcabc";
    // zlib accepts levels up to 9, so level 10 makes the compressor itself fail. The length 24
    // leaves out the terminating null of the text.
    EXPECT_EQ(CodeOf([&] { manager.Compress(text, 24, 10, out); }), OSPRAX_COMPRESS);
    // The text is no zlib stream: its first bytes, 'a' and 'b', do not form a valid header.
    EXPECT_EQ(CodeOf([&] { manager.Decompress(text, 24, out); }), OSPRAX_UNCOMPRESS);
    // Inflation stops at the limit a caller gives.
    std::vector<uint8_t> big(200000, 'z');
    std::vector<uint8_t> packed;
    manager.Compress(big.data(), static_cast<int32_t>(big.size()), 6, packed);
    // The data inflates to 200000 bytes, well over the limit of 65536, so the call fails although
    // the stream is sound. The same bytes inflate below without a limit.
    EXPECT_EQ(CodeOf([&] { manager.Decompress(packed.data(), static_cast<int32_t>(packed.size()), out, 65536); }),
              OSPRAX_UNCOMPRESS);
    manager.Decompress(packed.data(), static_cast<int32_t>(packed.size()), out);
    // The output vector has already been through failed calls. Equality with the whole input shows
    // that Decompress replaces its content and does not append to it.
    EXPECT_EQ(out, big);
    // A hook's exception becomes the engine's error, whatever it was.
    manager.SetOnCompress([](const void*, int32_t, uint8_t, std::vector<uint8_t>&) { throw 42; });
    EXPECT_EQ(CodeOf([&] { manager.Compress(text, 24, 1, out); }), OSPRAX_COMPRESS);
    // No table takes part in a compression, so the error context must not name one.
    EXPECT_EQ(manager.LastErrorContext().TableName, "");
}

TEST(OSPRAXEngineManager, CustomFunctionDefinitions)
{
    TOSPRAXEngineManager manager;
    // The hook has to be set before Initialize, which calls it to collect the definitions. The
    // second definition fills in only its name and is still accepted.
    manager.SetOnGetCustomFunctions([](std::vector<TOSPRAXFunctionDefinition>& ADefinitions) {
        TOSPRAXFunctionDefinition a;
        a.FunctionName = "DaysBetween";
        a.ResultType = fdtInteger;
        a.ParamCount = 2;
        a.ParamDefinitions[0] = {fdtDate, 0};
        a.ParamDefinitions[1] = {fdtDate, 0};
        ADefinitions.push_back(a);
        TOSPRAXFunctionDefinition b;
        b.FunctionName = "Stamp";
        ADefinitions.push_back(b);
    });
    manager.Initialize("osprax.lck");
    EXPECT_EQ(manager.FunctionCount(), 2);
    // Positions count from 1, so 0 and 3 both lie outside a list of two and give a null pointer.
    EXPECT_EQ(manager.GetFunctionDefinitionByPos(0), nullptr);
    EXPECT_EQ(manager.GetFunctionDefinitionByPos(3), nullptr);
    EXPECT_EQ(manager.GetFunctionDefinitionByPos(2)->FunctionName, "Stamp");
    // The lookup ignores case: the function was defined as "DaysBetween".
    const TOSPRAXFunctionDefinition* found = manager.GetFunctionDefinitionByName("DAYSBETWEEN");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->ParamCount, 2);
    EXPECT_EQ(manager.GetFunctionDefinitionByName("Nothing"), nullptr);

    int32_t size = 0;
    // The result starts with a value on purpose. With no hook set, the call must clear it, so that
    // an unanswered function reads as having no result and not as an old one.
    std::optional<std::vector<uint8_t>> result = std::vector<uint8_t>{1};
    manager.CustomFunction("Stamp", 0, nullptr, nullptr, fdtInteger, 0, size, result);
    EXPECT_FALSE(result.has_value());
    // The hook returns the result as raw bytes with their size: four bytes, low byte first, for
    // the integer 7.
    manager.SetOnCustomFunction([](const std::string&, uint16_t, const TOSPRAXFieldDefinition* const*,
                                   const uint8_t*, uint8_t, uint8_t, int32_t& ASize,
                                   std::optional<std::vector<uint8_t>>& ABuffer) {
        ABuffer = std::vector<uint8_t>{7, 0, 0, 0};
        ASize = 4;
    });
    manager.CustomFunction("Stamp", 0, nullptr, nullptr, fdtInteger, 0, size, result);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(size, 4);

    // The definitions and their count go together.
    manager.Reset();
    EXPECT_EQ(manager.FunctionCount(), 0);
    EXPECT_EQ(manager.GetFunctionDefinitionByPos(1), nullptr);
}

TEST(OSPRAXEngineManager, TriggersMarkTheSessionInsideTheEngine)
{
    TOSPRAXEngineManager manager;
    TOSPRAXSessionManager* session = manager.StartSession();
    EXPECT_EQ(manager.SessionCount(), 1);
    std::vector<bool> seen;
    // Records the mark before and after a possible nested trigger. The manager is captured by
    // reference so that type 1 can fire type 2 from inside its own hook.
    manager.SetOnTrigger([&](uint8_t ATriggerType, TOSPRAXSessionManager* ASession, TOSPRAXDatabaseManager*,
                             TOSPRAXCursor*, int32_t, uint8_t*, uint8_t*) {
        seen.push_back(ASession->InsideEngine());
        if (ATriggerType == 1) // a trigger that fires another one inside it
            manager.Trigger(2, ASession, nullptr, nullptr, 0, nullptr, nullptr);
        seen.push_back(ASession->InsideEngine());
        if (ATriggerType == 3)
            throw std::runtime_error("trigger failed");
    });
    manager.Trigger(1, session, nullptr, nullptr, 5, nullptr, nullptr);
    // Trigger 1 records true, the nested trigger 2 records true twice, then trigger 1 records true
    // again. That last value matters: the inner call must restore the mark it found and not simply
    // clear it.
    EXPECT_EQ(seen, (std::vector<bool>{true, true, true, true}));
    EXPECT_FALSE(session->InsideEngine());
    // The exception passes through to the caller, and the mark is still taken back on the way out.
    // Otherwise the session would count as inside the engine from then on.
    EXPECT_THROW(manager.Trigger(3, session, nullptr, nullptr, 5, nullptr, nullptr), std::runtime_error);
    EXPECT_FALSE(session->InsideEngine());
    // Already inside (a server procedure): the mark stays.
    session->SetInsideEngine(true);
    manager.Trigger(0, session, nullptr, nullptr, 5, nullptr, nullptr);
    EXPECT_TRUE(session->InsideEngine());
    session->SetInsideEngine(false);

    uint8_t response = 0;
    // The error hook runs under the same mark as a trigger and answers through the response
    // reference, which the caller reads after the call.
    manager.SetOnError([&](uint8_t, TOSPRAXSessionManager* ASession, TOSPRAXDatabaseManager*, TOSPRAXCursor*,
                           int32_t, uint8_t*, const std::exception& AE, uint8_t& AResponse) {
        EXPECT_TRUE(ASession->InsideEngine());
        EXPECT_STREQ(AE.what(), "boom");
        AResponse = 2;
    });
    manager.Error(0, session, nullptr, nullptr, 1, nullptr, std::runtime_error("boom"), response);
    EXPECT_EQ(response, 2);

    manager.CloseSession(session);
    EXPECT_EQ(manager.SessionCount(), 0);
}

namespace {

// A database server of the test: an in-memory configuration.
class TTestServer : public TOSPRAXEngineServer, public TOSPRAXEngineServerConfiguration {
public:
    std::map<std::string, TOSPRAXServerUser> Users;
    std::map<std::string, TOSPRAXServerDatabase> Databases;
    std::map<std::string, std::string> Procedures;
    TOSPRAXServerConfig Config;
    // Holds milliseconds, while the field of the same name in the configuration is given in
    // seconds.
    uint32_t DeadSessionInterval = 0;
    // Counts the starts of the admin and the main server together, so one of each gives 2.
    int Starts = 0;

    std::string Name() const override { return "TESTSRVR"; }
    TOSPRAXEngineServerConfiguration& Configuration() override { return *this; }
    void SetDeadSessionInterval(uint32_t AMilliseconds) override { DeadSessionInterval = AMilliseconds; }
    void StartAdminServer() override { ++Starts; }
    void StopAdminServer() override {}
    void StartMainServer() override { ++Starts; }
    void StopMainServer() override {}
    double GetUTCDateTime() override { return 45000.5; }
    int64_t GetUpTime() override { return 12; }
    double GetMemoryUsage() override { return 0; }
    int32_t GetServerSessionCount() override { return 3; }
    int32_t GetConnectedServerSessionCount() override { return 2; }
    bool GetServerSessionInfo(int32_t ASessionNum, TOSPRAXServerSessionInfo& AInfo) override
    {
        AInfo.SessionID = ASessionNum;
        return true;
    }
    bool DisconnectServerSession(int32_t) override { return true; }
    bool RemoveServerSession(int32_t) override { return true; }

    void GetUserList(std::vector<std::string>& AList) override
    {
        for (const auto& user : Users)
            AList.push_back(user.first);
    }
    void GetAllDatabaseList(std::vector<std::string>&) override {}
    void GetAllProcedureList(std::vector<std::string>&) override {}
    void GetEventList(std::vector<std::string>&) override {}
    bool GetDatabaseUserList(const std::string& ADatabaseName, std::vector<std::string>&) override
    {
        // Only tells whether the database exists; the list is left as it came.
        return Databases.count(ADatabaseName) > 0;
    }
    bool GetProcedureUserList(const std::string&, std::vector<std::string>&) override { return false; }
    bool GetUser(const std::string& AUserName, TOSPRAXServerUser& AUser) override
    {
        const auto it = Users.find(AUserName);
        if (it == Users.end())
            return false;
        AUser = it->second;
        return true;
    }
    bool AddUser(const std::string& AUserName, const TOSPRAXServerUser& AUser) override
    {
        // emplace does not overwrite: for a name already present it returns false and keeps the
        // first entry.
        return Users.emplace(AUserName, AUser).second;
    }
    bool ModifyUser(const std::string& AUserName, const TOSPRAXServerUser& AUser) override
    {
        // The name is looked up first because operator[] would create a missing user.
        if (Users.count(AUserName) == 0)
            return false;
        Users[AUserName] = AUser;
        return true;
    }
    bool ModifyUserPassword(const std::string&, const std::string&) override { return false; }
    bool DeleteUser(const std::string& AUserName) override { return Users.erase(AUserName) > 0; }
    bool GetDatabase(const std::string& ADatabaseName, TOSPRAXServerDatabase& ADatabase) override
    {
        const auto it = Databases.find(ADatabaseName);
        if (it == Databases.end())
            return false;
        ADatabase = it->second;
        return true;
    }
    bool AddDatabase(const std::string& ADatabaseName, const TOSPRAXServerDatabase& ADatabase,
                     bool& ADirectoryError) override
    {
        // A missing path is reported through the flag, and the && then keeps the database from
        // being stored, so the same name can be added later with a path.
        ADirectoryError = ADatabase.Path.empty();
        return !ADirectoryError && Databases.emplace(ADatabaseName, ADatabase).second;
    }
    bool ModifyDatabase(const std::string&, const TOSPRAXServerDatabase&, bool&) override { return false; }
    bool DeleteDatabase(const std::string&) override { return false; }
    bool GetDatabaseUser(const std::string&, const std::string&, int32_t&) override { return false; }
    bool AddDatabaseUser(const std::string&, const std::string&, int32_t) override { return false; }
    bool ModifyDatabaseUser(const std::string&, const std::string&, int32_t) override { return false; }
    bool DeleteDatabaseUser(const std::string&, const std::string&) override { return false; }
    bool GetProcedure(const std::string& AProcedureName, std::string& ADescription) override
    {
        const auto it = Procedures.find(AProcedureName);
        if (it == Procedures.end())
            return false;
        ADescription = it->second;
        return true;
    }
    bool AddProcedure(const std::string&, const std::string&) override { return false; }
    bool ModifyProcedure(const std::string&, const std::string&) override { return false; }
    bool DeleteProcedure(const std::string&) override { return false; }
    bool GetProcedureUser(const std::string&, const std::string&, int32_t&) override { return false; }
    bool AddProcedureUser(const std::string&, const std::string&, int32_t) override { return false; }
    bool ModifyProcedureUser(const std::string&, const std::string&, int32_t) override { return false; }
    bool DeleteProcedureUser(const std::string&, const std::string&) override { return false; }
    bool GetEvent(const std::string&, TOSPRAXServerEvent&) override { return false; }
    bool AddEvent(const std::string&, const TOSPRAXServerEvent&) override { return false; }
    bool ModifyEvent(const std::string&, const TOSPRAXServerEvent&) override { return false; }
    bool DeleteEvent(const std::string&) override { return false; }
    void GetServer(TOSPRAXServerConfig& AConfig) override { AConfig = Config; }
    void ModifyServer(const TOSPRAXServerConfig& AConfig) override { Config = AConfig; }
};

// The same idea as CodeOf, for the message. An empty string means no error, so comparing with a
// real text also fails when nothing was thrown.
std::string ErrorTextOf(const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (const EOSPRAXEngineError& e) {
        return e.ErrorText();
    }
    return "";
}

} // namespace

TEST(OSPRAXEngineManager, ServerAdministration)
{
    TOSPRAXEngineManager client;
    client.Initialize("osprax.lck");
    // The old entry proves that a manager which is no server empties the list instead of leaving
    // it as it was.
    std::vector<std::string> list{"stale"};
    client.GetServerUserNames(list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(client.GetServerSessionCount(), 0);
    TOSPRAXServerSessionInfo info;
    EXPECT_FALSE(client.GetServerSessionInfo(1, info));
    client.AddServerDatabase("Memory", {}); // not a server: nothing happens

    TTestServer* server = nullptr;
    // Initialize calls the factory. The manager takes ownership of the new server, and the test
    // keeps a plain pointer to look inside it, valid only while the manager holds the server.
    SetEngineServerFactory([&](const TOSPRAXServerSettings& ASettings) {
        EXPECT_EQ(ASettings.ServerName, "TESTSRVR");
        auto result = std::make_unique<TTestServer>();
        server = result.get();
        return result;
    });
    TOSPRAXEngineManager manager;
    // The role must be set before Initialize, because that is where the server is created.
    manager.SetIsServer(true);
    manager.Initialize("osprax.lck", {.ServerName = "TESTSRVR"});
    // The factory is global and captures a local variable by reference, so it is removed as soon
    // as it has done its work. The last test also relies on no factory being set.
    SetEngineServerFactory(nullptr);
    ASSERT_NE(server, nullptr);
    manager.StartAdminServer();
    manager.StartMainServer();
    EXPECT_EQ(server->Starts, 2);
    // The test server reports 3 sessions, 2 of them connected, so mixing up the two counts would
    // show.
    EXPECT_EQ(manager.GetServerConnectedSessionCount(), 2);
    EXPECT_EQ(manager.GetServerUpTime(), 12);

    // Both calls pass a path, and the test server would accept either name, so the refusal comes
    // from the manager and is about the name.
    EXPECT_EQ(CodeOf([&] { manager.AddServerDatabase("memory", {.Path = "/tmp"}); }), OSPRAX_REMOTEINVDB);
    EXPECT_EQ(CodeOf([&] { manager.AddServerDatabase("Remote_Query", {.Path = "/tmp"}); }), OSPRAX_REMOTEINVDB);
    EXPECT_EQ(CodeOf([&] { manager.AddServerDatabase("Sales", {}); }), OSPRAX_REMOTEINVDB);
    // Succeeds only if the failed attempt without a path left nothing behind. The second add then
    // gets false from the store, which the manager reports as an existing database.
    manager.AddServerDatabase("Sales", {.Path = "/tmp"});
    EXPECT_EQ(ErrorTextOf([&] { manager.AddServerDatabase("Sales", {.Path = "/tmp"}); }),
              "The database 'Sales' already exists on the database server at 'TESTSRVR'");
    // The test server would store an empty name, so it is the manager that refuses it.
    EXPECT_EQ(CodeOf([&] { manager.AddServerUser("", {}); }), OSPRAX_REMOTEINVUSER);
    EXPECT_EQ(ErrorTextOf([&] { manager.DeleteServerUser("ghost"); }),
              "The user 'ghost' does not exist on the database server at 'TESTSRVR'");
    int32_t rights = 0;
    EXPECT_EQ(ErrorTextOf([&] { manager.GetServerDatabaseUser("Sales", "ann", rights); }),
              "The database user 'ann' does not exist for the database 'Sales' on the database server at 'TESTSRVR'");
    // Put straight into the map, because AddProcedure of the test server refuses every call.
    server->Procedures["Backup"] = "nightly";
    EXPECT_EQ(ErrorTextOf([&] { manager.AddServerProcedureUser("Backup", "ann", 1); }),
              "The procedure user 'ann' already exists for the database 'Backup' on the database server at "
              "'TESTSRVR'");
    EXPECT_EQ(CodeOf([&] { manager.GetServerProcedureUser("Nope", "ann", rights); }), 11300);
    EXPECT_EQ(CodeOf([&] { manager.AddServerEvent("", {}); }), 11305);
    EXPECT_EQ(manager.LastErrorContext().RemoteName, "TESTSRVR");

    manager.ModifyServerConfig({.ConnectTimeout = 30, .DeadSessionInterval = 45});
    TOSPRAXServerConfig config;
    manager.GetServerConfig(config);
    // 30 was sent and 60 comes back, while 300 below is kept. The test server stores what it is
    // given, so the manager raises the low value.
    EXPECT_EQ(config.ConnectTimeout, 60);
    // Changing the configuration also passes the interval on to the running server, converted from
    // 45 seconds to 45000 milliseconds.
    EXPECT_EQ(server->DeadSessionInterval, 45000u);
    // The whole configuration is replaced: fields not named here go back to their defaults instead
    // of keeping their earlier values.
    manager.ModifyServerConfig({.ConnectTimeout = 300});
    manager.GetServerConfig(config);
    EXPECT_EQ(config.ConnectTimeout, 300);

    // Server events reach their hooks only in a server.
    int started = 0;
    manager.SetOnServerStart([&] { ++started; });
    // Both hooks raise the same counter, so a count of 1 shows that the client's hook stayed
    // silent.
    client.SetOnServerStart([&] { ++started; });
    manager.ServerStart();
    client.ServerStart();
    EXPECT_EQ(started, 1);
    manager.SetOnServerLogRecord([](int32_t ANumber, TOSPRAXLogRecord& ARecord) { ARecord.ClientSession = ANumber; });
    EXPECT_EQ(manager.GetServerLogRecord(9).ClientSession, 9);
    // The client gets an untouched record, with its session number still 0.
    EXPECT_EQ(client.GetServerLogRecord(9).ClientSession, 0);

    // Reset lets go of the server, so the plain pointer kept above must not be used after this.
    manager.Reset();
    EXPECT_EQ(manager.Server(), nullptr);
}

TEST(OSPRAXEngineManager, ServerWithoutAFactoryFailsToInitialize)
{
    TOSPRAXEngineManager manager;
    manager.SetIsServer(true);
    // The server role is set but nothing can create a server. Initialize has to throw and leave
    // the manager uninitialized, not half ready.
    EXPECT_THROW(manager.Initialize("osprax.lck"), Exception);
    EXPECT_FALSE(manager.Initialized());
}
