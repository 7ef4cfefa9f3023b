#pragma once
// One simulated COM port: a pseudo-terminal published under the port's name, and the thread
// that reads requests from it, hands them to the addressed station and writes the replies.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ModbusResponder.h"
#include "Pty.h"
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
    // Opens the pseudo-terminal, builds the stations and publishes the link (config.link, or
    // dir/name). Throws std::runtime_error.
    SimPort(const PortConfig& config, const std::string& dir);
    // Stops nothing by itself: call join() first. Removes the link.
    ~SimPort();
    SimPort(const SimPort&) = delete;
    SimPort& operator=(const SimPort&) = delete;

    // Starts the port thread; it ends when stopFd becomes readable.
    void start(int stopFd);
    void join();

    const std::string& name() const { return name_; }
    const std::string& linkPath() const { return linkPath_; }
    const std::string& linePath() const { return pty_.slavePath; }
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

    std::string name_;
    std::string linkPath_;
    bool prefix_;
    int gapMs_;
    PtyPair pty_;
    ModbusResponder responder_;
    std::vector<std::unique_ptr<Station>> stations_;
    PortCounters counters_;
    std::thread thread_;
};

}  // namespace fieldsim
