// The engine server under test and a client connection that speaks the protocol with the codec's client side.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hlv/clientserver/hlvserver.h"
#include "hlv/db/hlvlocalsession.h"
#include "tests/hlv/hlvcommstest.h"

namespace hlvtest {

using namespace hlv;
using TClientComms = TTestCommsManager;

// One client connection speaking the protocol with the codec.
class TClient {
public:
    TClient(THLVEngineManager& AEngine, int32_t APort) : FComms(AEngine.Settings(), FCompressor)
    {
        FSocket.Open(u"", u"127.0.0.1", u"", APort, 5000, true);
        FComms.SetTimeout(10);
        FComms.SetCompression(6);
        FComms.Open(&FSocket);
        FComms.SetInitializingConnection(true);
    }

    // Sends the request and returns the reply's code; AReply reads its body (code 0) and error replies land in
    // Message.
    int32_t Request(int32_t ACode, const std::function<void(THLVMessageCodec&)>& AWrite,
                    const std::function<void(THLVMessageCodec&)>& AReply = nullptr)
    {
        auto request = FComms.GetNewRequest();
        request->StartWriting(ACode);
        THLVMessageCodec out(request->WriteStream(), true, ProtocolVersion(HLVProtocolVersion));
        AWrite(out);
        request->FinishWriting();
        FComms.Send(*request);
        int32_t code = 0;
        for (;;) {
            bool stay = true;
            FComms.Receive(request, stay);
            if (!stay)
                throw EHLVException(1102, u"no reply");
            request->StartReading();
            code = request->ReadStream().Code();
            if (code < rcLoginCallback || code > rcDebugCompletionCallback)
                break;
            // Callbacks: a login prompt is not handled (and the login goes on without it); the others go on.
            ++Callbacks;
            const bool login = code == rcLoginCallback;
            request->StartWriting(login ? rcLoginCallbackResponse : rcGeneralCallbackResponse);
            THLVMessageCodec answer(request->WriteStream(), true, ProtocolVersion(HLVProtocolVersion));
            if (login) {
                THLVLoginCallback reply{false, u"", u"", false};
                reply.Transfer(answer, true);
            } else {
                bool go = true;
                answer.Field(go);
            }
            request->FinishWriting();
            FComms.Send(*request);
        }
        FComms.SetInitializingConnection(false);
        THLVMessageCodec in(request->ReadStream(), false, ProtocolVersion(HLVProtocolVersion));
        if (code != 0) {
            THLVErrorReply error;
            error.Transfer(in, code);
            Message = error.Message;
        } else if (AReply)
            AReply(in);
        FComms.PutRequest(std::move(request));
        return code;
    }

    // A request without a reply (ping, logout).
    void Post(int32_t ACode)
    {
        auto request = FComms.GetNewRequest();
        request->StartWriting(ACode);
        request->FinishWriting();
        FComms.Send(*request);
        FComms.PutRequest(std::move(request));
    }

    int32_t Connect(THLVConnectReply& AReply)
    {
        THLVConnectRequest connect;
        connect.ProcessName = u"test";
        connect.SessionName = u"client";
        connect.ThreadID = 7;
        return Request(rcConnectSession, [&](THLVMessageCodec& c) { connect.Transfer(c); },
                       [&](THLVMessageCodec& c) { AReply.Transfer(c); });
    }

    int32_t Login(const String& AUser, const String& APassword)
    {
        THLVLoginRequest login{AUser, APassword};
        return Request(rcLoginToSession, [&](THLVMessageCodec& c) { login.Transfer(c); });
    }

    bool ClosedByServer()
    {
        return FSocket.WaitForData(3000) && [&] {
            char byte;
            return FSocket.ReceiveBuffer(&byte, 1) <= 0;
        }();
    }

    String Message;
    int32_t Callbacks = 0;

private:
    THLVCompressionManager FCompressor;
    THLVSocketWrapper FSocket;
    TClientComms FComms;
};

struct TServer {
    explicit TServer(const std::string& AName, int32_t AMaxThreads = 64)
        : Folder(std::filesystem::temp_directory_path() /
                 ("hlvserver_" + AName + "_" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(Folder);
        std::filesystem::create_directories(Folder);
        THLVLocalSessionManager::ResetLoginFailures();
        Server.Settings().SetConfigPath(UTF8ToString(Folder.string()));
        Server.Address = u"127.0.0.1";
        Server.Port = 0;
        Server.AuthorizedAddresses = {u"*"};
        Server.MaxNumThreads = AMaxThreads;
        Server.AdministratorPassword = u"pw";
        Server.OnSessionManagerEvent = [this](THLVServerSessionManagerEventType AType, THLVServerSessionManager*) {
            std::lock_guard<std::mutex> guard(EventsLock);
            Events.push_back(ToServerSessionEventType(AType));
        };
        Server.Open();
    }
    ~TServer()
    {
        Server.Close();
        std::filesystem::remove_all(Folder);
    }
    std::filesystem::path Folder;
    THLVServerEngineManager Server;
    std::mutex EventsLock;
    std::vector<THLVServerSessionEventType> Events;
};

} // namespace hlvtest
