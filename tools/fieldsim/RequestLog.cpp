/*
 * Appends one timestamped record per call to a file shared by all port threads. add and refused
 * only choose the last field, and line writes and flushes under lock_, so each record goes out
 * whole.
 */
#include "RequestLog.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "RtuFrame.h"

namespace fieldsim {

RequestLog::RequestLog(const std::string& path) : file_(std::fopen(path.c_str(), "a")) {
    if (file_ == nullptr) {
        throw std::runtime_error("request log '" + path + "': " + std::strerror(errno));
    }
}

RequestLog::~RequestLog() {
    std::fclose(file_);
}

void RequestLog::add(const std::string& port, const std::string& client,
                     std::span<const std::uint8_t> frame) {
    line(port, client, toHex(frame));
}

void RequestLog::refused(const std::string& port, const std::string& client) {
    line(port, client, "refused");
}

void RequestLog::line(const std::string& port, const std::string& client, const std::string& what) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::lock_guard hold(lock_);
    std::fprintf(file_, "%lld %s %s %s\n", static_cast<long long>(ms), port.c_str(), client.c_str(),
                 what.c_str());
    // Flushing each line lets a test reading the file see it as soon as it is written.
    std::fflush(file_);
}

}  // namespace fieldsim
