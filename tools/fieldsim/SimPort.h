#pragma once
// One simulated COM port: a pseudo-terminal published under the port's name, or a TCP listener
// (raw or RFC 2217) when the port is served over the network, and the thread that reads
// requests from it, hands them to the addressed station and writes the replies.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ModbusResponder.h"
#include "NetLine.h"
#include "Pty.h"
#include "RequestLog.h"
#include "SimConfig.h"
#include "Station.h"

namespace fieldsim {

// Frame counts of a port; written by the port thread, read by the control socket.
struct PortCounters {
    std::atomic<std::uint64_t> frames{0};     // frames taken off the line
    std::atomic<std::uint64_t> unmatched{0};  // frames for no station here, or too short
};

class SimPort {
public:
    // Opens the pseudo-terminal and publishes the link (config.link, or dir/name), or listens
    // at config.listen; builds the stations; requests go to log when it is given (it must
    // outlive the port). Throws std::runtime_error.
    SimPort(const PortConfig& config, const std::string& dir, RequestLog* log = nullptr);
    // Stops nothing by itself: call join() first. Removes the link.
    ~SimPort();
    SimPort(const SimPort&) = delete;
    SimPort& operator=(const SimPort&) = delete;

    // Starts the port thread; it ends when stopFd becomes readable.
    void start(int stopFd);
    void join();

    const std::string& name() const { return name_; }
    // What the driver opens: the link, or the URL of a port served over TCP.
    const std::string& linkPath() const { return net_ ? net_->url() : linkPath_; }
    // The pseudo-terminal's line, or the URL.
    const std::string& linePath() const { return net_ ? net_->url() : pty_->slavePath; }
    // The line settings now: those a program set on the pseudo-terminal (which keeps baud rate
    // and stop bits, and always shows 8 data bits without parity), or the ones an RFC 2217
    // client set ("raw" for tcp://).
    std::string lineSettings() const;
    bool prefixed() const { return prefix_; }
    // The station with this number, or nullptr.
    Station* station(int id) const;
    const std::vector<std::unique_ptr<Station>>& stations() const { return stations_; }
    const PortCounters& counters() const { return counters_; }

private:
    void run(int stopFd);
    bool frameComplete(const Bytes& wire) const;
    void dispatch(const Bytes& wire, int stopFd);
    void broadcast(const Bytes& wire, const Bytes& frame);
    void writeReply(const Bytes& reply, int stopFd);
    // Takes what the line brought into wire; false when a network client has gone.
    bool readLine(Bytes& wire);

    std::string name_;
    std::string linkPath_;
    bool prefix_;
    int gapMs_;
    std::optional<PtyPair> pty_;    // the line, unless served over TCP
    std::unique_ptr<NetLine> net_;  // the listener, when served over TCP
    ModbusResponder responder_;
    std::vector<std::unique_ptr<Station>> stations_;
    PortCounters counters_;
    RequestLog* log_;
    std::thread thread_;
};

}  // namespace fieldsim
