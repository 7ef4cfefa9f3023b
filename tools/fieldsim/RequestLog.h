#pragma once
// The request log: one line per request frame taken off any line, naming the port and the
// client that sent it, so that a test can tell which master spoke on a line and when.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>
#include <string>

namespace fieldsim {

// Thread safety: add from any port thread.
class RequestLog {
public:
    // Opens path for appending; throws std::runtime_error when it cannot.
    explicit RequestLog(const std::string& path);
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // Appends "MS PORT CLIENT HEX": the wall-clock time in milliseconds since 1970, the port's
    // name, the client (ADDRESS:PORT of a TCP peer, "line" on a pseudo-terminal) and the frame
    // as it came (prefix included), and flushes it.
    void add(const std::string& port, const std::string& client,
             std::span<const std::uint8_t> frame);

    // Appends "MS PORT CLIENT refused": a client turned away while another held the line.
    void refused(const std::string& port, const std::string& client);

private:
    void line(const std::string& port, const std::string& client, const std::string& what);

    std::mutex lock_;
    std::FILE* file_ = nullptr;
};

}  // namespace fieldsim
