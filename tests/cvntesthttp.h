// A raw HTTP/1.1 client for the tests: one request on its own loopback connection, read to the end and cut into its
// status, reason, headers and body.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace cvntest {

struct THTTPAnswer {
    int Status = 0;                             // 0 when no answer came
    std::string Reason;
    std::map<std::string, std::string> Headers; // lower-case names
    std::string Body;
    std::string Raw;                            // the whole answer as received
};

// Sends ARequest (the head and body as they go on the wire) to 127.0.0.1:APort and reads until the server closes.
inline THTTPAnswer HTTPExchange(int APort, const std::string& ARequest)
{
    THTTPAnswer answer;
    const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return answer;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(APort));
    if (::connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(handle);
        return answer;
    }
    ::send(handle, ARequest.data(), ARequest.size(), MSG_NOSIGNAL);
    char buffer[8192];
    ssize_t count;
    while ((count = ::recv(handle, buffer, sizeof(buffer), 0)) > 0)
        answer.Raw.append(buffer, static_cast<size_t>(count));
    ::close(handle);
    const std::string& raw = answer.Raw;
    const size_t headEnd = raw.find("\r\n\r\n");
    if (raw.size() < 12 || headEnd == std::string::npos)
        return answer;
    answer.Status = std::atoi(raw.c_str() + 9);
    const size_t lineEnd = raw.find("\r\n");
    answer.Reason = raw.substr(13, lineEnd - 13);
    size_t position = lineEnd + 2;
    while (position < headEnd) {
        const size_t end = raw.find("\r\n", position);
        const std::string line = raw.substr(position, end - position);
        const size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t value = colon == std::string::npos ? std::string::npos : line.find_first_not_of(' ', colon + 1);
        answer.Headers[name] = value == std::string::npos ? std::string() : line.substr(value);
        position = end + 2;
    }
    answer.Body = raw.substr(headEnd + 4);
    return answer;
}

} // namespace cvntest
