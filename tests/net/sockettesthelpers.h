// Helpers of the socket tests: raw loopback clients, socket pairs and waiting for a condition.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace sockettest {

// Generous: the tests run on loaded machines and under sanitizers.
constexpr int LongWaitMs = 30000;

// Polls the condition until it holds or the time is up; the condition's last value.
inline bool WaitUntil(const std::function<bool()>& ACondition, int ATimeoutMs = LongWaitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (!ACondition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return ACondition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A connected stream socket pair (AF_UNIX): first for the code under test, second for the test's side.
inline std::pair<int, int> SocketPair()
{
    int fds[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {fds[0], fds[1]};
}

// A TCP connection to 127.0.0.1:APort, optionally from another loopback address; -1 on failure.
inline int ConnectTo(int APort, const char* AFromAddress = nullptr)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (AFromAddress != nullptr) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, AFromAddress, &from.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(APort));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool SendAll(int AFd, const std::string& AData)
{
    size_t done = 0;
    while (done < AData.size()) {
        const ssize_t sent = ::send(AFd, AData.data() + done, AData.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}

// Up to ACount bytes, stopping early at the peer's close, an error or the time-out.
inline std::string RecvExact(int AFd, size_t ACount, int ATimeoutMs = LongWaitMs)
{
    std::string data;
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (data.size() < ACount) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd wait{AFd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left)) <= 0)
            break;
        const ssize_t got = ::recv(AFd, buffer, std::min(sizeof(buffer), ACount - data.size()), 0);
        if (got <= 0)
            break;
        data.append(buffer, static_cast<size_t>(got));
    }
    return data;
}

// Everything until the peer closes (or the time-out).
inline std::string RecvUntilClosed(int AFd, int ATimeoutMs = LongWaitMs)
{
    return RecvExact(AFd, static_cast<size_t>(-1) / 2, ATimeoutMs);
}

// True when the peer closed the connection (end of stream or reset) before sending anything.
inline bool ClosedByPeer(int AFd, int ATimeoutMs = LongWaitMs)
{
    pollfd wait{AFd, POLLIN, 0};
    if (::poll(&wait, 1, ATimeoutMs) <= 0)
        return false;
    char byte;
    return ::recv(AFd, &byte, 1, 0) <= 0;
}

// A round trip through an echo server.
inline bool Echoes(int AFd, const std::string& AData)
{
    return SendAll(AFd, AData) && RecvExact(AFd, AData.size()) == AData;
}

} // namespace sockettest
