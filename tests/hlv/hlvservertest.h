// The engine server under test and a client connection that speaks the protocol with the codec's client side.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hlv/clientserver/hlvserver.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/sql/hlvparam.h"
#include "tests/hlv/hlvcommstest.h"

namespace hlvtest {

using namespace hlv;
using TClientComms = TTestCommsManager;

// One client connection speaking the protocol with the codec.
class TClient {
public:
    TClient(THLVEngineManager& AEngine, int32_t APort, int32_t ATimeout = 10)
        : FComms(AEngine.Settings(), FCompressor), FCharacterSet(AEngine.Settings().CharacterSet())
    {
        FSocket.Open(u"", u"127.0.0.1", u"", APort, 5000, true);
        FComms.SetTimeout(ATimeout);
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
            ++CallbackCount;
            if (ReadCallback) {
                THLVMessageCodec in(request->ReadStream(), false, ProtocolVersion(HLVProtocolVersion));
                ReadCallback(code, in);
            }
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

    int32_t OpenDatabase(const String& AName)
    {
        THLVOpenRequest open{AName, 1};
        THLVHandleMessage reply;
        EXPECT_EQ(Request(rcOpenDatabase, [&](THLVMessageCodec& c) { open.Transfer(c); },
                          [&](THLVMessageCodec& c) { reply.Transfer(c); }),
                  0)
            << StringToUTF8(Message);
        return reply.Handle;
    }

    // Prepares and runs one statement; the code of whichever step failed.
    int32_t Execute(int32_t ADatabase, const String& ASQL)
    {
        THLVPrepareRequest prepare{ADatabase, ASQL};
        THLVHandleMessage statement;
        THLVParamValues params(FCharacterSet);
        int32_t code = Request(rcPrepareStatement, [&](THLVMessageCodec& c) { prepare.Transfer(c); },
                               [&](THLVMessageCodec& c) {
                                   statement.Transfer(c);
                                   c.Params(params);
                               });
        if (code != 0)
            return code;
        THLVExecuteStatementRequest execute;
        execute.StatementHandle = statement.Handle;
        code = Request(rcExecuteStatement, [&](THLVMessageCodec& c) {
            execute.Transfer(c);
            c.Params(params);
        });
        Request(rcFreeStatement, [&](THLVMessageCodec& c) { statement.Transfer(c); });
        return code;
    }

    void Close() { FSocket.Disconnect(); }

    // The header of a frame (the engine's signature, the sizes of a frame of ABodySize body bytes, the code) and
    // nothing else: the body is left to the caller, or never sent.
    void SendHeader(THLVEngineManager& AEngine, int32_t ACode, int32_t ABodySize)
    {
        uint8_t header[32];
        std::memcpy(header, AEngine.Settings().SignatureDigest().Data().data(), 16);
        const int32_t unaligned = 32 + ABodySize;
        const int32_t fields[4] = {(unaligned + 7) & ~7, unaligned, 0, ACode};
        std::memcpy(header + 16, fields, sizeof(fields));
        FSocket.SendBuffer(header, sizeof(header));
    }

    bool ClosedByServer()
    {
        return FSocket.WaitForData(5000) && [&] {
            char byte;
            return FSocket.ReceiveBuffer(&byte, 1) <= 0;
        }();
    }

    String Message;
    int32_t CallbackCount = 0;
    // Reads the body of each callback the server sends while a request runs, before the client answers it. It may
    // send requests of its own first: the server serves them in callback mode.
    std::function<void(int32_t ACode, THLVMessageCodec& ABody)> ReadCallback;

private:
    THLVCompressionManager FCompressor;
    THLVSocketWrapper FSocket;
    TClientComms FComms;
    int32_t FCharacterSet;
};

struct TServer {
    // AConfigure sets what else the test needs before the server opens.
    explicit TServer(const std::string& AName, int32_t AMaxThreads = 64,
                     const std::function<void(THLVServerEngineManager&)>& AConfigure = nullptr)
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
        if (AConfigure)
            AConfigure(Server);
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
