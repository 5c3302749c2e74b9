// ISAM dataset components, the engine component's events that replace built-in parts (cipher, compression, full-text
// filters) and the events of the database server, with the server run over the component layer's engine as ospsrvr
// runs it and a client calling in over loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "osprax/clientserver/ospraxcl.h"
#include "osprax/clientserver/ospraxcl_admin.h"
#include "osprax/clientserver/ospraxsv.h"
#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_database.h"
#include "osprax/components/ospraxtb_engine.h"
#include "osprax/components/ospraxtb_hooks.h"
#include "osprax/components/ospraxtb_params.h"
#include "osprax/components/ospraxtb_query.h"
#include "osprax/components/ospraxtb_remote.h"
#include "osprax/components/ospraxtb_session.h"
#include "osprax/protocol/ospraxcs.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxinstance.h"
#include "tests/cvntestutil.h"
#include "tests/osprax/ospraxtesthelpers.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

// Installs handlers on the process-wide EngineEvents(), then drives the engine through ordinary
// databases, queries and a remote session, and checks both the data that comes back and what the
// handlers counted or noted. Each test starts from freshly initialised components. Run and Column
// find the open database by its name "Notes", so OpenDatabase has to come before them. TearDown
// destroys the database, deactivates the engine and then clears the events; clearing comes after
// deactivation because an active engine refuses a change of its cipher handlers.
class OSPRAXEngineEventsTest : public ::testing::Test {
protected:
    TTempDir Dir;
    std::unique_ptr<TOSPRAXDatabase> Database;

    void SetUp() override { InitializeOSPRAXComponents(); }
    void TearDown() override
    {
        Database.reset();
        GetEngine()->SetActive(false);
        EngineEvents().Clear();
        FinalizeOSPRAXComponents();
    }
    void OpenDatabase()
    {
        // A new component on the same directory finds the tables an earlier one left there, which
        // lets a test close and reopen its data.
        Database = std::make_unique<TOSPRAXDatabase>();
        Database->SetDatabaseName(u"Notes");
        Database->SetDirectory(UTF8ToString(Dir.Path()));
        Database->Open();
    }
    int32_t Run(const String& ASQL)
    {
        TOSPRAXQuery query;
        query.SetDatabaseName(u"Notes");
        query.SetSQL(ASQL);
        query.ExecSQL();
        return query.RowsAffected();
    }
    std::vector<std::string> Column(const String& ASQL, const String& AField)
    {
        TOSPRAXQuery query;
        query.SetDatabaseName(u"Notes");
        query.SetSQL(ASQL);
        query.Open();
        std::vector<std::string> values;
        // Values come back as text in result order, so a query with more than one row needs an
        // ORDER BY to be compared reliably.
        for (query.First(); !query.Eof(); query.Next())
            values.push_back(StringToUTF8(query.FieldByName(AField).AsString()));
        return values;
    }
};

// An 8-byte XOR "cipher" whose state is the key's first byte.
struct TXorState {
    // Set once in the init handler and not changed by the block handlers, so blocks can be handled
    // in any order.
    uint8_t Key = 0;
};

} // namespace

TEST_F(OSPRAXEngineEventsTest, CipherCompressionAndTextFiltersReplaceTheBuiltInParts)
{
    // Atomic, so a count stays right whichever thread the engine calls a handler on.
    std::atomic<int> inits{0}, encrypted{0}, decrypted{0}, resets{0}, compressed{0}, decompressed{0};
    TOSPRAXEngineEvents& events = EngineEvents();
    events.SetOnCryptoInit([&](const void* AKey, int32_t AKeyLen, TOSPRAXCryptoData& AData, int32_t& ABytes) {
        ++inits;
        auto state = std::make_shared<TXorState>();
        // Setting the lowest bit keeps the key from being 0, with which XOR would leave a block as
        // it was: a first byte of 0x50 gives 0x51 and 0x00 gives 0x01. An empty key takes 0x5a and
        // its bytes are not read.
        state->Key = AKeyLen > 0 ? static_cast<const uint8_t*>(AKey)[0] | 1 : 0x5a;
        ABytes = sizeof(TXorState);
        // The shared pointer hands the engine a share in the state, which therefore outlives this
        // call. The block handlers get the same object back as a plain pointer and cast it to
        // TXorState.
        AData = state;
    });
    // XOR undoes itself, so one function serves both directions: 0x61 with key 0x51 becomes 0x30,
    // and 0x30 with 0x51 is 0x61 again.
    const auto xorBlock = [](void* AData, void* ABlock) {
        auto* bytes = static_cast<uint8_t*>(ABlock);
        for (int i = 0; i < 8; ++i)
            bytes[i] ^= static_cast<TXorState*>(AData)->Key;
    };
    events.SetOnEncryptBlock([&](void* AData, void* ABlock) {
        ++encrypted;
        xorBlock(AData, ABlock);
    });
    events.SetOnDecryptBlock([&](void* AData, void* ABlock) {
        ++decrypted;
        xorBlock(AData, ABlock);
    });
    // Only counted: the state does not change from block to block, so there is nothing to set
    // back.
    events.SetOnCryptoReset([&](void*) { ++resets; });
    // "Compression" that stores the bytes reversed behind a marker.
    events.SetOnCompress([&](const void* AIn, int32_t ABytes, uint8_t, std::vector<uint8_t>& AOut) {
        ++compressed;
        const auto* in = static_cast<const uint8_t*>(AIn);
        // assign also drops whatever the buffer held. The bytes "ab" become "Rba".
        AOut.assign({'R'});
        AOut.insert(AOut.end(), std::make_reverse_iterator(in + ABytes), std::make_reverse_iterator(in));
    });
    events.SetOnDecompress([&](const void* AIn, int32_t ABytes, std::vector<uint8_t>& AOut) {
        ++decompressed;
        const auto* in = static_cast<const uint8_t*>(AIn);
        // An ASSERT inside a lambda leaves only the handler, not the test; the failure is still
        // recorded, and AOut stays as it was passed in.
        ASSERT_GT(ABytes, 0);
        ASSERT_EQ(in[0], 'R');
        // The reversed range stops one byte short of the start, which leaves the marker out: "Rba"
        // gives "ab" again.
        AOut.assign(std::make_reverse_iterator(in + ABytes), std::make_reverse_iterator(in + 1));
    });
    // The full-text filter spells "colour" as "color"; the token filter leaves "draft" out of the index.
    std::vector<std::string> filtered;
    std::mutex filteredLock;
    events.SetOnTextIndexFilter([&](const String& ATable, const String& AField, String& AText) {
        std::lock_guard<std::mutex> guard(filteredLock);
        filtered.push_back(StringToUTF8(ATable) + "." + StringToUTF8(AField));
        std::string text = StringToUTF8(AText);
        // Searching from the start each time still ends, as every replacement makes the text one
        // byte shorter.
        for (size_t at = text.find("colour"); at != std::string::npos; at = text.find("colour"))
            text.replace(at, 6, "color");
        AText = UTF8ToString(text);
    });
    events.SetOnTextIndexTokenFilter(
        [&](const String&, const String&, const String& AToken, bool& AInclude) { AInclude = AToken != u"draft"; });

    // Opening the database makes the engine active, so the cipher handlers had to be set before
    // this.
    OpenDatabase();
    Database->Session()->AddPassword(u"Pass-1");
    Run(u"CREATE TABLE notes (ID INTEGER, Title VARCHAR(40), Body MEMO COMPRESS 6, PRIMARY KEY (ID), "
        u"TEXT INDEX (Title, Body) ENCRYPTED WITH 'Pass-1')");
    const std::string longBody(3000, 'x');
    Run(u"INSERT INTO notes VALUES (1, 'a colour chart', '" + UTF8ToString(longBody) + u"')");
    Run(u"INSERT INTO notes VALUES (2, 'draft plan', 'the plan')");
    // The rows come back whole through the handlers, also after the engine dropped its buffers.
    Database.reset();
    // The password is not added again: the encrypted table has to open with the one given before
    // the component was destroyed.
    OpenDatabase();
    EXPECT_EQ(Column(u"SELECT ID, Title FROM notes ORDER BY ID", u"Title"),
              (std::vector<std::string>{"a colour chart", "draft plan"}));
    EXPECT_EQ(Column(u"SELECT Body FROM notes WHERE ID = 1", u"Body"), std::vector<std::string>{longBody});
    // Only that each handler ran is checked, since how often it runs is up to the engine.
    EXPECT_GT(inits.load(), 0);
    EXPECT_GT(encrypted.load(), 0);
    EXPECT_GT(decrypted.load(), 0);
    EXPECT_GT(resets.load(), 0);
    EXPECT_GT(compressed.load(), 0);
    EXPECT_GT(decompressed.load(), 0);
    // The index holds the filtered words, found with a search filtered the same way.
    EXPECT_EQ(Column(u"SELECT ID FROM notes WHERE TEXTSEARCH('color' IN Title)", u"ID"),
              std::vector<std::string>{"1"});
    // Title 2 is "draft plan": leaving out one token must not cost the row its other words.
    EXPECT_EQ(Column(u"SELECT ID FROM notes WHERE TEXTSEARCH('plan' IN Title)", u"ID"),
              std::vector<std::string>{"2"});
    {
        std::lock_guard<std::mutex> guard(filteredLock);
        EXPECT_NE(std::find(filtered.begin(), filtered.end(), "notes.Title"), filtered.end());
    }

    // The cipher is not changed under an active engine, whose passwords hold states the handler made.
    EXPECT_EQ(cvntest::ErrorOf([&] { events.SetOnCryptoReset(nullptr); }),
              "Cannot perform this operation when the engine is active");
    // Cleared events unbind the engine's hooks: the built-in cipher and compression are back.
    Database.reset();
    GetEngine()->SetActive(false);
    events.Clear();
    TOSPRAXEngineManager& manager = *GetEngineInstance()->Handle();
    // The hooks are read from the engine's own manager rather than from the events object, which
    // shows that clearing reached the engine.
    EXPECT_FALSE(manager.OnCryptoInit());
    EXPECT_FALSE(manager.OnEncryptBlock());
    EXPECT_FALSE(manager.OnDecryptBlock());
    EXPECT_FALSE(manager.OnCryptoReset());
    EXPECT_FALSE(manager.OnCompress());
    EXPECT_FALSE(manager.OnDecompress());
    EXPECT_FALSE(manager.OnTextIndexFilter());
    EXPECT_FALSE(manager.OnTextIndexTokenFilter());
    // The old handlers' counter is still alive, so an unchanged value at the end shows that the
    // new table was encrypted without them.
    const int before = encrypted.load();
    OpenDatabase();
    // The engine was deactivated in between, so the password is given anew.
    Database->Session()->AddPassword(u"Pass-1");
    // A new table is used because the built-in cipher could not read pages of "notes" written with
    // the XOR one.
    Run(u"CREATE TABLE plain (ID INTEGER, Body MEMO COMPRESS 6, ENCRYPTED WITH 'Pass-1')");
    Run(u"INSERT INTO plain VALUES (1, '" + UTF8ToString(longBody) + u"')");
    EXPECT_EQ(Column(u"SELECT Body FROM plain", u"Body"), std::vector<std::string>{longBody});
    EXPECT_EQ(encrypted.load(), before);
}

TEST_F(OSPRAXEngineEventsTest, ServerEventsReachTheHandlersOfTheEngineComponent)
{
    // The server runs on the component layer's engine, made a server by its host (as ospsrvr does).
    GetEngine()->SetActive(true);
    TOSPRAXEngineManager& engine = *GetEngineInstance()->Handle();
    engine.SetIsServer(true);
    RegisterOSPRAXClientServer();
    // Guards seen, which the server's handlers fill while the test body searches it.
    std::mutex lock;
    std::vector<std::string> seen;
    const auto note = [&](const std::string& AText) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(AText);
    };
    const auto noted = [&](const std::string& AText) {
        std::lock_guard<std::mutex> guard(lock);
        return std::find(seen.begin(), seen.end(), AText) != seen.end();
    };
    TOSPRAXEngineEvents& events = EngineEvents();
    events.SetOnServerStart([&] { note("start"); });
    events.SetOnServerStop([&] { note("stop"); });
    events.SetOnServerLogEvent([&](const TOSPRAXLogRecord& ARecord) { note("log " + ARecord.Text); });
    events.SetOnServerConnect([&](bool, const String& AAddress, TOSPRAXBaseObject*&) {
        note("connect " + StringToUTF8(AAddress));
    });
    events.SetOnServerLogin([&](const String& AUser, TOSPRAXBaseObject*) { note("login " + StringToUTF8(AUser)); });
    int progressAnswers = 0;
    events.SetOnServerProcedure([&](TOSPRAXSession* ASession, const String& AName) {
        ASSERT_NE(ASession, nullptr);
        note("procedure " + StringToUTF8(AName));
        // Holds the caller's N on entry. Parameters created here are appended behind it and go
        // back to the client in that order.
        TOSPRAXParams& params = ASession->RemoteParams();
        const int32_t n = params.ParamByName(u"N").AsInteger();
        bool abort = false;
        ASession->SendProcedureProgress(u"doubling", 50, abort);
        // Reached only once the progress call has returned, so a count of 1 shows that the call
        // came back and the handler went on.
        ++progressAnswers;
        params.CreateParam(ftInteger, u"Twice").SetAsInteger(2 * n);
        params.CreateParam(ftMemo, u"Text").SetAsString(UTF8ToString(std::string(700, 'n')));
    });

    TOSPRAXServerManagerOptions options;
    options.Settings.ServerMainAddress = "127.0.0.1";
    // A configuration file in the test's own directory keeps the procedure and its user right
    // apart from other servers on the machine.
    options.Settings.ServerConfigFileName = Dir.File("ospsrvr");
    options.Settings.ServerName = "ComponentServer";
    {
        // Handed to the engine as ospsrvr does, so the engine's stop path raises OnServerStop.
        auto made = std::make_unique<TOSPRAXServerManager>(engine, options);
        // Taken before the move, which empties the unique_ptr. The object itself stays where it
        // is, now owned by the engine, so the reference remains good.
        TOSPRAXServerManager& server = *made;
        engine.AdoptServer(std::move(made));
        EXPECT_EQ(cvntest::ErrorOf([&] { engine.AdoptServer(nullptr); }),
                  "The server can only be handed to an initialised server engine without one");
        // The procedure is added first, as the user right on the next line refers to it by name.
        ASSERT_TRUE(server.Config().AddProcedure("Twice", "doubles N"));
        ASSERT_TRUE(server.Config().AddProcedureUser("Twice", "Admin", 1));
        server.StartMainServer();
        EXPECT_TRUE(noted("start"));

        // The client has an engine manager of its own, so its calls travel over the socket instead
        // of reaching the server's engine directly.
        TOSPRAXEngineManager client;
        client.Initialize("osprax.lck");
        TOSPRAXSessionManager* session = client.StartSession();
        session->SetIsRemote(true);
        session->SetAddress("127.0.0.1");
        // The port is read from the started server, so StartMainServer has to come before this.
        session->SetPort(server.MainPort());
        session->SetUserName("Admin");
        session->SetPassword(std::string(OSPRAXDefaultAdminPassword));
        session->SetTimeOut(20);
        auto& remote = static_cast<TOSPRAXRemoteClient&>(session->RemoteRequests());
        remote.Connect();
        remote.Login();
        EXPECT_TRUE(noted("connect 127.0.0.1"));
        EXPECT_TRUE(noted("login Admin"));

        TOSPRAXFieldDefinition parameter;
        parameter.FieldName = "N";
        parameter.DataType = fdtInteger;
        parameter.DataSize = 4;
        // A field slot is one flag byte, 1 for a value and 0 for null, followed by the data: here
        // 21 as a 4-byte little-endian integer, 5 bytes in all.
        const uint8_t value[5] = {1, 21, 0, 0, 0};
        TOSPRAXProcedureResult result;
        TOSPRAXRemoteAdministration(*session).CallRemoteProcedure("Twice", 1, &parameter, value, sizeof(value), result);
        EXPECT_TRUE(noted("procedure Twice"));
        EXPECT_EQ(progressAnswers, 1);
        // Back come N, Twice and the long text (as a BLOB, its bytes whole).
        ASSERT_EQ(result.OutParamDefinitions.size(), 3u);
        EXPECT_EQ(result.OutParamDefinitions[1].FieldName, "Twice");
        // Offset points at the flag byte, so the integer starts one further on; 2 * 21 is 42.
        EXPECT_EQ(GetLEInt32(result.OutRecordBuffer.data() + result.OutParamDefinitions[1].Offset + 1), 42);
        EXPECT_EQ(result.OutParamDefinitions[2].DataType, fdtBlob);
        ASSERT_EQ(result.OutBlobBuffers.size(), 1u);
        EXPECT_EQ(std::string(result.OutBlobBuffers[0].begin(), result.OutBlobBuffers[0].end()), std::string(700, 'n'));
        client.CloseSession(session);
        // A client leaving must not stop the server; the event is due only after StopMainServer.
        EXPECT_FALSE(noted("stop"));
        server.StopMainServer();
        EXPECT_TRUE(noted("log Stopping server on address 127.0.0.1 and port " + std::to_string(server.MainPort())));
        EXPECT_TRUE(noted("stop"));
        // Stopping does not take the server away from the engine, which is why server could still
        // be used above.
        EXPECT_EQ(engine.Server(), &server);
    }
    // Without a handler a procedure call is refused again (the engine's hook is unbound).
    events.SetOnServerProcedure(nullptr);
    EXPECT_FALSE(engine.OnServerProcedure());
    UnregisterOSPRAXClientServer();
}
