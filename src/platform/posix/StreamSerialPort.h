#pragma once
// The byte path of a serial line reached over TCP: what arrives is taken into a receive queue
// that bytesWaiting reports and read empties, as the receive queue of a local port; writes go
// out on the connection. A connection that ends is a port that vanished: every later call fails.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/SerialPort.h"
#include "platform/posix/TcpStream.h"

namespace dravensil {

// Copies the fields that are set in from into into.
void overlaySettings(LineSettings& into, const LineSettings& from);

// Time bounds, as for a local port:
// - read of n bytes: at most max(100 ms, n character times + 50 ms);
// - write of n bytes: sending at most n character times + 1000 ms; a write then returns no
//   earlier than n character times after it began, when the bytes would be out on the remote
//   line, as a local write returns once its bytes are out.
// Character times follow the line settings last applied (9600 8N1 until then).
// Thread safety: used by its owning thread only.
class StreamSerialPort : public SerialPort {
public:
    int bytesWaiting() override;
    int read(std::uint8_t* buffer, std::size_t n) override;
    int write(const std::uint8_t* data, std::size_t n) override;
    bool purge() override;

    // Bytes the receive queue holds at most; more are lost, as on a local port's full queue.
    static constexpr std::size_t kQueueCapacity = 4096;
    // The rate that times the line until settings say otherwise.
    static constexpr std::uint32_t kDefaultBaudRate = 9600;

protected:
    explicit StreamSerialPort(TcpStream stream);

    // Takes bytes as they came from the connection: line data goes to appendData, the rest is
    // the protocol's own.
    virtual void takeIncoming(std::span<const std::uint8_t> bytes) = 0;
    // Appends line data to wire as it travels on the connection.
    virtual void encodeOutgoing(std::span<const std::uint8_t> data,
                                std::vector<std::uint8_t>& wire) = 0;
    // Called by purge once the local queue is empty.
    virtual void purgeRemote() {}

    // Appends received line data to the queue (what does not fit is lost).
    void appendData(std::span<const std::uint8_t> data);
    // Takes what has arrived, without waiting: at most a receive queue's worth of bytes and
    // at most 50 ms of work, so that a server sending without end cannot hold the caller (the
    // rest is taken by the next pull). False once the connection failed.
    bool pull();
    // Waits for the next arrival until the deadline and takes it; false on failure or once the
    // deadline has passed, however much keeps arriving.
    bool pullUntil(std::uint64_t deadlineMs);
    // Sends protocol bytes; a failure ends the connection.
    bool send(std::span<const std::uint8_t> bytes, std::uint64_t deadlineMs);
    bool failed() const { return failed_; }
    // The line settings that set the character time.
    void setCharacterTiming(const LineSettings& settings);

private:
    TcpStream stream_;
    std::vector<std::uint8_t> queue_;
    bool failed_ = false;
    std::uint64_t characterTimeUs_ = 0;
};

}  // namespace dravensil
