// Fuzz target: the ISAM client/server frame decoder and the server's handling of a connection before login. The
// first byte chooses: even bytes decode the rest as one frame and read every item; odd bytes send the rest as a
// byte stream to a server connection (behind a valid connect request when the second byte is even, so that the
// pre-login dispatch is reached). A frame is decoded or refused with an engine error, and a connection answers or
// closes; anything else is a fault.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "osprax/protocol/ospraxcs.h"
#include "osprax/protocol/ospraxsk.h"
#include "osprax/clientserver/ospraxsv.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen.h"

using namespace osprax;

namespace {

struct TTarget {
    TOSPRAXEngineManager Engine;
    std::unique_ptr<TOSPRAXServerManager> Server;
    std::vector<uint8_t> Connect;

    TTarget()
    {
        Engine.Initialize("");
        TOSPRAXServerManagerOptions options;
        options.MaxFrameSize = 1 << 20;
        options.SessionLockWaitMs = 10;
        char folder[] = "/tmp/fuzzospraxcsXXXXXX";
        options.Settings.ServerConfigFileName = std::string(mkdtemp(folder)) + "/ospsrvr";
        Server = std::make_unique<TOSPRAXServerManager>(Engine, options);
        TOSPRAXFrameCodec codec(Engine);
        codec.BeginPack();
        codec.PackInt64(OSPRAXProtocolVersion);
        codec.PackBool(false);
        codec.PackString("fuzz1");
        codec.PackInt32(1);
        codec.EndPack(REQUEST_CONNECTPARAMS);
        Connect.assign(codec.Frame().begin(), codec.Frame().begin() + codec.FrameSize());
    }
};

void DecodeFrame(TOSPRAXEngineManager& AEngine, const uint8_t* AData, size_t ASize)
{
    TOSPRAXFrameCodec codec(AEngine);
    codec.SetMaxFrameSize(1 << 20);
    if (!codec.LoadFrame(AData, ASize))
        return;
    try {
        codec.BeginUnpack();
        uint8_t value[16];
        for (int i = 0; codec.Remaining() > 0 && i < 1000; ++i) {
            if (i % 3 == 0)
                codec.UnpackString();
            else
                codec.Unpack(value, i % 2 == 0 ? 4 : 16);
        }
    } catch (const EOSPRAXEngineError&) {
    }
}

void ServeStream(TTarget& ATarget, const uint8_t* AData, size_t ASize, bool AConnectFirst)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return;
    // The peer end writes the input and then closes its sending side; the replies are read and dropped.
    std::thread peer([&] {
        if (AConnectFirst)
            (void)!write(fds[1], ATarget.Connect.data(), ATarget.Connect.size());
        (void)!write(fds[1], AData, ASize);
        shutdown(fds[1], SHUT_WR);
        char buffer[4096];
        while (read(fds[1], buffer, sizeof(buffer)) > 0) {
        }
    });
    {
        TOSPRAXSocket socket(fds[0]);
        TOSPRAXServerConnection connection(*ATarget.Server, socket);
        connection.Serve();
    }
    peer.join();
    close(fds[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static TTarget* target = new TTarget();
    if (ASize < 2 || ASize > 65536)
        return 0;
    if (AData[0] % 2 == 0)
        DecodeFrame(target->Engine, AData + 1, ASize - 1);
    else
        ServeStream(*target, AData + 2, ASize - 2, AData[1] % 2 == 0);
    return 0;
}
