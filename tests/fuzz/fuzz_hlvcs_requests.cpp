// Fuzz target: the SQL engine server's request readers and handlers. A server in this process listens on
// loopback; each input is one connection that connects and logs in, then sends the input as requests: every
// piece is one frame whose code is taken from its first two bytes (the handled codes and their neighbours), its
// body the rest. Every request must get a reply (or none, for ping and logout) and the connection must stay
// usable or close cleanly; a crash or a sanitizer report is a fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "hlv/clientserver/hlvserver.h"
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
        char folder[] = "/tmp/fuzzhlvcsXXXXXX";
        Server.Settings().SetConfigPath(UTF8ToString(mkdtemp(folder)));
        Server.Address = u"127.0.0.1";
        Server.Port = 0;
        Server.AuthorizedAddresses = {u"*"};
        Server.AdministratorPassword = u"pw";
        Server.Timeout = 2;
        Server.MaxFrameSize = 1 << 20;
        Server.Open();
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
        auto exchange = [&](int32_t ACode, const std::function<void(THLVMessageCodec&)>& AWrite) {
            auto request = comms.GetNewRequest();
            request->StartWriting(ACode);
            THLVMessageCodec out(request->WriteStream(), true, ProtocolVersion(HLVProtocolVersion));
            AWrite(out);
            request->FinishWriting();
            comms.Send(*request);
            if (ACode != rcPingServer && ACode != rcLogoutFromSession) {
                bool stay = true;
                comms.Receive(request, stay);
                if (stay && request)
                    request->StartReading();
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
