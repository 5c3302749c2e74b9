// Fuzz target: the SQL engine server's frame decoder and message readers. The input is one received frame: its
// header is checked (signature, sizes against the maximum), its body decrypted, trimmed and inflated (capped), and
// then read as each message of the protocol. A frame is decoded or refused with an exception; anything else (a
// crash, a sanitizer report, an allocation beyond the limits) is a fault.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hlv/clientserver/hlvcommsmgr.h"
#include "tests/hlv/hlvcommstest.h"
#include "hlv/clientserver/hlvcsmsg.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/sql/hlvparam.h"

using namespace hlv;

namespace {

using TFuzzComms = hlvtest::TTestCommsManager;

struct TTarget {
    THLVEngineManager Engine;
    THLVCompressionManager Compressor;
    TFuzzComms Comms{Engine.Settings(), Compressor};
    TTarget() { Comms.SetMaxFrameSize(1 << 20); }
};

template <typename T>
void ReadMessage(THLVMemoryStream& ABody, int64_t AVersion)
{
    ABody.SetPosition(HLVCommsHeaderSize);
    THLVMessageCodec codec(ABody, false, ProtocolVersion(AVersion));
    T message;
    message.Transfer(codec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static TTarget target;
    if (ASize < 16 || ASize > (1 << 20))
        return 0;
    auto request = target.Comms.GetNewRequest();
    try {
        THLVCommsMemoryStream& frame = request->ReadStream();
        // The signature is always the engine's, so that the rest of the header is reached.
        frame.SetSize(static_cast<int64_t>(ASize) + 16);
        frame.SaveSignature();
        std::memcpy(frame.Memory() + 16, AData, ASize);
        target.Comms.SetEncrypted((AData[0] & 1) != 0);
        target.Comms.SetInitializingConnection((AData[0] & 2) != 0);
        const int64_t received = frame.Size();
        frame.ReadHeader(target.Comms.MaxFrameSize());
        if (frame.AlignedSize() > received)
            throw Exception(u"short frame");
        frame.GrowTo(frame.AlignedSize());
        request->StartReading();
        THLVMemoryStream& body = frame;
        const int64_t version = (AData[1] & 1) != 0 ? 10800 : HLVProtocolVersion;
        try { ReadMessage<THLVConnectRequest>(body, version); } catch (const EHLVException&) {}
        try { ReadMessage<THLVReconnectRequest>(body, version); } catch (const EHLVException&) {}
        try { ReadMessage<THLVLoginRequest>(body, version); } catch (const EHLVException&) {}
        try { ReadMessage<THLVConnectReply>(body, version); } catch (const EHLVException&) {}
        try { ReadMessage<THLVOpenRequest>(body, version); } catch (const EHLVException&) {}
        try { ReadMessage<THLVPrepareRequest>(body, version); } catch (const EHLVException&) {}
        try { ReadMessage<THLVExecuteStatementRequest>(body, version); } catch (const EHLVException&) {}
        try { ReadMessage<THLVExecuteStatementReply>(body, version); } catch (const EHLVException&) {}
        try { ReadMessage<THLVCursorState>(body, version); } catch (const EHLVException&) {}
        try {
            body.SetPosition(HLVCommsHeaderSize);
            THLVMessageCodec codec(body, false, ProtocolVersion(version));
            THLVRowsBlock rows;
            rows.Transfer(codec, 1 << 20);
            THLVErrorReply error;
            error.Transfer(codec, frame.Code());
            THLVParamValues params(1);
            codec.Params(params);
        } catch (const Exception&) {
        }
    } catch (const Exception&) {
    } catch (const std::exception&) {
    }
    target.Comms.PutRequest(std::move(request));
    return 0;
}
