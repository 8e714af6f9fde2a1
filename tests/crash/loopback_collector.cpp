#include "loopback_collector.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace crash_test {
namespace {

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The value of a header, looked up without regard to case; empty when absent.
std::string headerValue(const std::string& headers, const std::string& name) {
    const std::string all = lowered(headers);
    const std::size_t at = all.find("\r\n" + lowered(name) + ":");
    if (at == std::string::npos) return {};
    std::size_t start = at + name.size() + 3;
    const std::size_t end = headers.find("\r\n", start);
    while (start < end && headers[start] == ' ') ++start;
    return headers.substr(start, end - start);
}

bool receiveRequest(SOCKET connection, HttpRequest& request) {
    std::string data;
    char buffer[65536];
    std::size_t headerEnd = std::string::npos;
    std::size_t contentLength = 0;
    for (;;) {
        if (headerEnd == std::string::npos) {
            headerEnd = data.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                request.headers = data.substr(0, headerEnd + 2);
                contentLength = std::strtoul(headerValue(request.headers, "Content-Length").c_str(), nullptr, 10);
            }
        }
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) break;
        const int received = ::recv(connection, buffer, sizeof(buffer), 0);
        if (received <= 0) return false;
        data.append(buffer, static_cast<std::size_t>(received));
    }
    const std::size_t methodEnd = data.find(' ');
    const std::size_t targetEnd = data.find(' ', methodEnd + 1);
    request.method = data.substr(0, methodEnd);
    request.target = data.substr(methodEnd + 1, targetEnd - methodEnd - 1);
    request.body = data.substr(headerEnd + 4, contentLength);
    return true;
}

std::string quotedParameter(const std::string& header, const std::string& name) {
    const std::size_t at = header.find(name + "=\"");
    if (at == std::string::npos) return {};
    const std::size_t start = at + name.size() + 2;
    return header.substr(start, header.find('"', start) - start);
}

}  // namespace

std::vector<FormPart> parseMultipart(const HttpRequest& request) {
    const std::string contentType = headerValue(request.headers, "Content-Type");
    const std::size_t boundaryAt = contentType.find("boundary=");
    if (contentType.rfind("multipart/form-data", 0) != 0 || boundaryAt == std::string::npos) return {};
    const std::string delimiter = "--" + contentType.substr(boundaryAt + 9);
    std::vector<FormPart> parts;
    std::size_t at = request.body.find(delimiter);
    while (at != std::string::npos && request.body.compare(at + delimiter.size(), 2, "--") != 0) {
        const std::size_t headersStart = at + delimiter.size() + 2;
        const std::size_t headersEnd = request.body.find("\r\n\r\n", headersStart);
        const std::size_t next = request.body.find("\r\n" + delimiter, headersEnd);
        if (headersEnd == std::string::npos || next == std::string::npos) return {};
        const std::string partHeaders = request.body.substr(headersStart, headersEnd - headersStart);
        parts.push_back({quotedParameter(partHeaders, "name"), quotedParameter(partHeaders, "filename"),
                         request.body.substr(headersEnd + 4, next - headersEnd - 4)});
        at = next + 2;
    }
    return parts;
}

LoopbackCollector::LoopbackCollector() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int length = sizeof(address);
    if (listener_ == INVALID_SOCKET ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
        listener_ = INVALID_SOCKET;
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread(&LoopbackCollector::serve, this);
}

LoopbackCollector::~LoopbackCollector() {
    if (listener_ != INVALID_SOCKET) {
        // Closing the listener ends the blocked accept.
        ::closesocket(listener_);
        listener_ = INVALID_SOCKET;
    }
    if (thread_.joinable()) thread_.join();
    ::WSACleanup();
}

void LoopbackCollector::serve() {
    const SOCKET listener = listener_;
    for (;;) {
        const SOCKET connection = ::accept(listener, nullptr, nullptr);
        if (connection == INVALID_SOCKET) return;
        HttpRequest request;
        const bool complete = receiveRequest(connection, request);
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        if (complete) ::send(connection, answer, sizeof(answer) - 1, 0);
        ::closesocket(connection);
        if (!complete) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(std::move(request));
        arrived_.notify_all();
    }
}

bool LoopbackCollector::waitForRequest(unsigned timeoutMs, HttpRequest& request) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !requests_.empty(); })) {
        return false;
    }
    request = requests_.front();
    return true;
}

}  // namespace crash_test
