#pragma once
// A tiny HTTP collector on 127.0.0.1 for the crash tests: accepts requests on
// a port of its own, keeps each one and answers 200.

#include <winsock2.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace crash_test {

struct HttpRequest {
    std::string method;
    std::string target;
    std::string headers;  // as received, lower-cased names not guaranteed
    std::string body;
};

struct FormPart {
    std::string name;
    std::string fileName;  // empty for a plain field
    std::string content;
};

// The parts of a multipart/form-data body; empty when it is not one.
std::vector<FormPart> parseMultipart(const HttpRequest& request);

class LoopbackCollector {
public:
    LoopbackCollector();
    ~LoopbackCollector();
    LoopbackCollector(const LoopbackCollector&) = delete;
    LoopbackCollector& operator=(const LoopbackCollector&) = delete;

    bool listening() const { return listener_ != INVALID_SOCKET; }
    unsigned short port() const { return port_; }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Waits up to `timeoutMs` for the first request; false when none came.
    bool waitForRequest(unsigned timeoutMs, HttpRequest& request);

private:
    void serve();

    SOCKET listener_ = INVALID_SOCKET;
    unsigned short port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<HttpRequest> requests_;
};

}  // namespace crash_test
