// Fuzz target: the SQL engine server's request readers and handlers. A server in this process listens on
// loopback; each input is one connection that connects and logs in, then sends the input as requests: every
// piece is one frame whose code is taken from its first two bytes (the handled codes and their neighbours), its
// body the rest. A logged-in connection first opens the database "Fuzz" and its table "Items" (10 rows), so its
// cursor handle 1 reaches the cursor and row handlers. Every request must get a reply (or none, for ping and logout) and the connection must stay
// usable or close cleanly; a crash or a sanitizer report is a fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "hlv/clientserver/hlvserver.h"
#include "hlv/common/hlvdbmgr.h"
#include "hlv/config/hlvauth.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/sql/hlvstmtmgr.h"
#include "tests/hlv/hlvcommstest.h"

using namespace hlv;

namespace {

using TFuzzComms = hlvtest::TTestCommsManager;

const int32_t Codes[] = {3,   4,   5,   8,   33,  34,  38,  39,  40,  123, 180, 181, 183, 184, 190, 200,
                         210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 226, 230, 231, 232,
                         233, 234, 235, 236, 237, 238, 240, 241, 243, 245, 246, 250, 251, 252, 253, 260,
                         261, 262, 263, 300, 301, 303, 304, 360, 361, 362, 403, 800, 9998, 9999, 10000, 0, -1};

struct TTarget {
    THLVServerEngineManager Server;
    TTarget()
    {
        // The stored password hashes take the fewest PBKDF2 rounds the engine allows: a login then checks the same
        // hash, and its 100,000 default rounds (each a few allocations under the sanitizers) no longer take most of
        // every logged-in input's time.
        SetUserPasswordIterations(1000);
        char folder[] = "/tmp/fuzzhlvcsXXXXXX";
        Server.Settings().SetConfigPath(UTF8ToString(mkdtemp(folder)));
        Server.Address = u"127.0.0.1";
        Server.Port = 0;
        Server.AuthorizedAddresses = {u"*"};
        Server.AdministratorPassword = u"pw";
        Server.Timeout = 2;
        Server.MaxFrameSize = 1 << 20;
        Server.Open();
        CreateTable(folder);
    }

    // The database and table the logged-in connections open, made once through a local session on the engine.
    void CreateTable(const char* AFolder)
    {
        THLVLocalSessionManager local(&Server, false, false);
        local.Open(u"fuzz", u"setup", u"");
        local.Login(u"Administrator", u"pw");
        auto run = [](THLVDatabaseManager& ADatabase, const String& ASQL) {
            THLVStatementManager* statement = ADatabase.PrepareStatement(ASQL);
            statement->Execute();
            ADatabase.FreeStatementManager(statement);
        };
        THLVDatabaseManager* config = local.OpenDatabase(u"Configuration", ltShared);
        run(*config, u"CREATE DATABASE \"Fuzz\" PATH '" + UTF8ToString(std::string(AFolder) + "/fuzz") + u"'");
        THLVDatabaseManager* fuzz = local.OpenDatabase(u"Fuzz", ltShared);
        run(*fuzz, u"CREATE TABLE \"Items\" (\"ID\" INTEGER NOT NULL, \"Name\" VARCHAR(20), \"Qty\" INTEGER, "
                   u"PRIMARY KEY (\"ID\"))");
        run(*fuzz, u"CREATE INDEX \"ByName\" ON \"Items\" (\"Name\")");
        for (int i = 1; i <= 10; ++i)
            run(*fuzz, u"INSERT INTO \"Items\" VALUES (" + IntegerToStr(i) + u", 'N" + IntegerToStr(i) + u"', " +
                           IntegerToStr(i * 10) + u")");
        local.Close();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static TTarget target;
    if (ASize > 65536)
        return 0;
    THLVCompressionManager compressor;
    TFuzzComms comms(target.Server.Settings(), compressor);
    THLVSocketWrapper socket;
    try {
        socket.Open(u"", u"127.0.0.1", u"", target.Server.ListeningPort(), 2000, true);
        comms.SetTimeout(2);
        comms.Open(&socket);
        comms.SetInitializingConnection(true);
        auto exchange = [&](int32_t ACode, const std::function<void(THLVMessageCodec&)>& AWrite,
                            const std::function<void(THLVMessageCodec&)>& AReply = nullptr) {
            auto request = comms.GetNewRequest();
            request->StartWriting(ACode);
            THLVMessageCodec out(request->WriteStream(), true, ProtocolVersion(HLVProtocolVersion));
            AWrite(out);
            request->FinishWriting();
            comms.Send(*request);
            if (ACode != rcPingServer && ACode != rcLogoutFromSession) {
                bool stay = true;
                comms.Receive(request, stay);
                if (stay && request) {
                    request->StartReading();
                    if (AReply && request->ReadStream().Code() == 0) {
                        THLVMessageCodec in(request->ReadStream(), false, ProtocolVersion(HLVProtocolVersion));
                        AReply(in);
                    }
                }
            }
            comms.SetInitializingConnection(false);
            comms.PutRequest(std::move(request));
        };
        THLVConnectRequest connect;
        connect.ProcessName = u"fuzz";
        connect.ThreadID = 1;
        exchange(rcConnectSession, [&](THLVMessageCodec& c) { connect.Transfer(c); });
        if ((ASize > 0 && (AData[0] & 1) != 0)) {
            THLVLoginRequest login{u"Administrator", u"pw"};
            exchange(rcLoginToSession, [&](THLVMessageCodec& c) { login.Transfer(c); });
            THLVOpenRequest open{u"Fuzz", 1};
            THLVOpenTableRequest table;
            exchange(rcOpenDatabase, [&](THLVMessageCodec& c) { open.Transfer(c); },
                     [&](THLVMessageCodec& c) { c.Field(table.DatabaseHandle); });
            table.TableName = u"Items";
            exchange(rcOpenTable, [&](THLVMessageCodec& c) { table.Transfer(c); });
        }
        size_t at = ASize > 0 ? 1 : 0;
        while (at + 2 <= ASize && socket.Connected()) {
            const int32_t code = Codes[AData[at] % (sizeof Codes / sizeof Codes[0])];
            const size_t length = std::min<size_t>(AData[at + 1], ASize - at - 2);
            const uint8_t* body = AData + at + 2;
            exchange(code, [&](THLVMessageCodec& c) { c.Stream().Write(body, static_cast<int64_t>(length)); });
            at += 2 + length;
        }
    } catch (const std::exception&) {
    }
    socket.Disconnect();
    // Each input ends with its connection: the server's thread has finished with it before the next one (and
    // before the process exits).
    for (int i = 0; i < 5000 && target.Server.ServerSocket().ActiveThreads() > 0; ++i)
        usleep(1000);
    return 0;
}
