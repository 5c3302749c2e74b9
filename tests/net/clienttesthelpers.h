// Helpers of the outgoing-client tests: text conversions, exception messages, a recorder of a client's events, a
// scripted in-process HTTP peer on loopback, a peer process started from a Python script of tests/e2e, and pumping
// window messages until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnstring.h"
#include "tests/cvntestutil.h"
#include "foundation/cvntime.h"
#include "net/cvncertmgr.h"
#include "net/cvnclientexchange.h"
#include "net/cvnmsgwindow.h"
#include "platform/certstore.h"

extern char** environ;

namespace clienttest {

// Generous: the tests run on loaded machines and under sanitizers.
constexpr int LongWaitMs = 60000;

inline String U(const std::string& AText)
{
    return UTF8ToString(AText);
}

inline std::string S(const String& AText)
{
    return StringToUTF8(AText);
}

inline std::string E2EScript(const char* AName)
{
    return std::string(CVN_TEST_DATA_DIR) + "/../../e2e/" + AName;
}

// Pumps the calling thread's window messages until the condition holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& ACondition, int ATimeoutMs = LongWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (!ACondition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return ACondition();
        ProcessWindowMessages(20);
    }
    return true;
}

// Records the ready states, the progress calls and the final event of an outgoing client: "done" at its done state,
// "error: " and the message, "abort", or the name the test gives the client's time-out event.
struct TClientRecorder {
    std::vector<int> States;
    int ProgressCalls = 0;
    std::string Final;
    int DoneState;
    std::string TimeoutEvent;

    TClientRecorder(int ADoneState, std::string ATimeoutEvent)
        : DoneState(ADoneState), TimeoutEvent(std::move(ATimeoutEvent))
    {
    }

    void Attach(TCVNClientExchange& AClient)
    {
        AClient.SetOnReadyStateChange([this, &AClient] {
            States.push_back(AClient.ReadyState());
            if (AClient.ReadyState() == DoneState)
                Final = "done";
        });
        AClient.SetOnProgress([this](int64_t, int64_t) { ++ProgressCalls; });
        AClient.SetOnError([this](const String& AMessage) { Final = "error: " + S(AMessage); });
        AClient.SetOnAbort([this] { Final = "abort"; });
        AClient.SetOnTimeout([this] { Final = TimeoutEvent; });
    }
};

// One scripted answer: the bytes sent once a whole request has arrived; then the connection is closed when Close is
// set. Hang sends nothing and waits until the client goes away.
struct TScriptedAnswer {
    std::string Bytes;
    bool Close = false;
    bool Hang = false;
};

// An HTTP peer in the test process: accepts connections on 127.0.0.1 one after the other, reads each request (head
// and Content-Length body), records it and answers with the next scripted answer.
class TScriptedPeer {
public:
    explicit TScriptedPeer(std::vector<TScriptedAnswer> AAnswers) : FAnswers(std::move(AAnswers))
    {
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        EXPECT_EQ(::listen(FListen, 8), 0);
        socklen_t length = sizeof(addr);
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &length);
        FPort = ntohs(addr.sin_port);
        FThread = std::thread([this] { Run(); });
    }
    ~TScriptedPeer()
    {
        FStop.store(true);
        FThread.join();
        ::close(FListen);
    }

    int Port() const { return FPort; }
    std::string URL(const std::string& APath = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(FPort) + APath;
    }
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> guard(FLock);
        return FRequests;
    }
    int Connections() const { return FConnections.load(); }

private:
    std::vector<TScriptedAnswer> FAnswers;
    size_t FNext = 0;
    int FListen = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FConnections{0};
    std::mutex FLock;
    std::vector<std::string> FRequests;
    std::thread FThread;

    // Waits for readable data; false when stopping.
    bool WaitReadable(int AFd)
    {
        while (!FStop.load()) {
            pollfd wait{AFd, POLLIN, 0};
            if (::poll(&wait, 1, 20) > 0)
                return true;
        }
        return false;
    }

    // One whole request, or false when the client closed (or the peer stops).
    bool ReadRequest(int AFd, std::string& ARequest)
    {
        std::string data;
        char buffer[65536];
        size_t headEnd = std::string::npos;
        size_t needed = std::string::npos;
        for (;;) {
            if (headEnd == std::string::npos) {
                headEnd = data.find("\r\n\r\n");
                if (headEnd != std::string::npos) {
                    size_t length = 0;
                    std::string lower = data.substr(0, headEnd);
                    for (char& c : lower)
                        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
                    const size_t at = lower.find("\r\ncontent-length:");
                    if (at != std::string::npos)
                        length = std::stoul(lower.substr(at + 17));
                    needed = headEnd + 4 + length;
                }
            }
            if (needed != std::string::npos && data.size() >= needed) {
                ARequest = data.substr(0, needed);
                return true;
            }
            if (!WaitReadable(AFd))
                return false;
            const ssize_t got = ::recv(AFd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                return false;
            data.append(buffer, static_cast<size_t>(got));
        }
    }

    void Serve(int AFd)
    {
        for (;;) {
            std::string request;
            if (!ReadRequest(AFd, request))
                return;
            {
                std::lock_guard<std::mutex> guard(FLock);
                FRequests.push_back(request);
            }
            if (FNext >= FAnswers.size())
                return;
            const TScriptedAnswer& answer = FAnswers[FNext++];
            if (answer.Hang) {
                char byte;
                while (WaitReadable(AFd) && ::recv(AFd, &byte, 1, 0) > 0) {
                }
                return;
            }
            size_t done = 0;
            while (done < answer.Bytes.size()) {
                const ssize_t sent =
                    ::send(AFd, answer.Bytes.data() + done, answer.Bytes.size() - done, MSG_NOSIGNAL);
                if (sent <= 0)
                    return;
                done += static_cast<size_t>(sent);
            }
            if (answer.Close)
                return;
        }
    }

    void Run()
    {
        while (WaitReadable(FListen)) {
            const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            FConnections.fetch_add(1);
            Serve(fd);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    }
};

// A peer process: "<interpreter> <script> <args...>", which prints "PORT <n>" first and runs until its standard input
// closes. The destructor closes it and waits; a process that does not end in time is killed.
class TPeerProcess {
public:
    explicit TPeerProcess(const std::string& AScript, const std::vector<std::string>& AArguments = {},
                          const std::string& AInterpreter = "python3")
    {
        int input[2];
        int output[2];
        EXPECT_EQ(::pipe2(input, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(output, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        std::vector<std::string> args = {AInterpreter, AScript};
        args.insert(args.end(), AArguments.begin(), AArguments.end());
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int rc = ::posix_spawnp(&FPid, AInterpreter.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        FInput = input[1];
        FOutput = output[0];
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << AInterpreter;
            FPid = -1;
            return;
        }
        const std::string line = ReadLine(LongWaitMs);
        if (line.rfind("PORT ", 0) == 0)
            FPort = std::stoi(line.substr(5));
        else
            ADD_FAILURE() << "the peer did not start: " << line;
    }
    ~TPeerProcess()
    {
        ::close(FInput);
        if (FPid > 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            int status = 0;
            while (::waitpid(FPid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(FPid, SIGKILL);
                    ::waitpid(FPid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        ::close(FOutput);
    }

    int Port() const { return FPort; }
    std::string URL(const std::string& APath = "/") const
    {
        return "http://127.0.0.1:" + std::to_string(FPort) + APath;
    }
    // The next line the peer prints (without its line feed); empty after the time-out.
    std::string ReadLine(int ATimeoutMs = LongWaitMs)
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
        for (;;) {
            const size_t eol = FPending.find('\n');
            if (eol != std::string::npos) {
                line = FPending.substr(0, eol);
                FPending.erase(0, eol + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                return line;
            pollfd wait{FOutput, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(left)) <= 0)
                return line;
            char buffer[4096];
            const ssize_t got = ::read(FOutput, buffer, sizeof(buffer));
            if (got <= 0)
                return line;
            FPending.append(buffer, static_cast<size_t>(got));
        }
    }

private:
    pid_t FPid = -1;
    int FInput = -1;
    int FOutput = -1;
    int FPort = 0;
    std::string FPending;
};

// A certificate store in a temporary folder, made once per test program: a trusted root (in "Root") with a server
// certificate for "localhost" (in "My"), and a rogue root with its own "localhost" certificate (in "Rogue") that
// nothing trusts. Get selects the store for the code under test, since other suites of the program move the base.
class TClientCertificates {
public:
    static TClientCertificates& Get()
    {
        static TClientCertificates certificates;
        certificates.Select();
        return certificates;
    }
    void Select() const { SetCertStoreBaseDir(UTF8ToString(FBase.string())); }

    std::vector<std::string> ServerFiles() const { return Files(u"My"); }
    std::vector<std::string> RogueFiles() const { return Files(u"Rogue"); }

private:
    std::filesystem::path FBase;

    static TCVNDateTime InDays(int ADays) { return NowMilliseconds() + int64_t(ADays) * MillisecondsPerDay; }

    // "--cert", certificate file, "--key", key file.
    static std::vector<std::string> Files(std::u16string_view AStore)
    {
        TCVNCertificateStore store(AStore, stCurrentUser, true);
        return {"--cert", StringToUTF8(store.CertificateFileName(u"localhost")), "--key",
                StringToUTF8(store.PrivateKeyFileName(u"localhost"))};
    }

    TClientCertificates()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/cvnclients.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw Exception(u"Cannot create the test store");
        FBase = pattern;
        Select();
        TCVNCertificateStore root(u"Root", stCurrentUser, false);
        root.CreateSelfSignedCertificate(u"CVN Client Test Root", InDays(30), saSHA256, u"Vantrel Software Inc");
        TCVNCertificateStore my(u"My", stCurrentUser, false);
        my.CreateSignCertificate(u"CVN Client Test Root", u"localhost", InDays(30), saSHA256, u"Vantrel Software Inc");
        TCVNCertificateStore rogue(u"Rogue", stCurrentUser, false);
        rogue.CreateSelfSignedCertificate(u"CVN Rogue Root", InDays(30), saSHA256, u"Rogue Inc");
        rogue.CreateSignCertificate(u"CVN Rogue Root", u"localhost", InDays(30), saSHA256, u"Rogue Inc");
    }
    ~TClientCertificates()
    {
        SetCertStoreBaseDir(u"");
        std::error_code error;
        std::filesystem::remove_all(FBase, error);
    }
};

} // namespace clienttest
