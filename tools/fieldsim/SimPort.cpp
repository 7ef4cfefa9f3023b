/*
 * Runs one simulated port. The constructor opens a pseudo-terminal or a NetLine listener and
 * builds each configured station with its tables and handler; start() then runs run() on its own
 * thread until stopFd is readable. run() gathers bytes into wire and ends a frame when
 * frameComplete recognises a whole standard request, or when the line has been quiet for gapMs_.
 * dispatch() logs the frame, picks the addressed station (or every station for station 0), applies
 * its fault and sends the handler's reply through writeReply(). Station state is touched only
 * under the station's lock, and the reply is written after that lock is released.
 */
#include "SimPort.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "StationModels.h"

namespace fieldsim {
namespace {

// Without this bound, a line that never falls silent and never completes a standard request would
// grow wire without limit.
constexpr std::size_t kMaxFrame = 4096;  // a frame longer than this is taken as it stands
constexpr int kIdleLineMs = 20;          // re-check interval while no program has the line open

// Waits ms milliseconds unless stopFd becomes readable first; true when stopped.
bool waitOrStop(int stopFd, int ms) {
    // Polling the stop descriptor alone acts as an interruptible sleep: a timeout gives 0 (false)
    // and a readable stopFd gives 1 (true).
    pollfd stop{stopFd, POLLIN, 0};
    return ::poll(&stop, 1, ms) > 0;
}

// The request as the handler takes it: CRC in the Modbus order. A station that expects the
// swapped order takes no request whose CRC is not in that order.
std::optional<Bytes> inModbusOrder(const Station& station, const Bytes& frame) {
    // A station in the Modbus order gets the frame unchanged, and its CRC is not checked here.
    if (!station.swappedCrc) {
        return frame;
    }
    // A swapped station drops any frame whose CRC is wrong in the swapped order, including one
    // that carries a correct Modbus-order CRC.
    if (!crcMatches(frame, true)) {
        return std::nullopt;
    }
    Bytes request = frame;
    swapCrcBytes(request);
    return request;
}

}  // namespace

SimPort::SimPort(const PortConfig& config, const std::string& dir, RequestLog* log)
    : name_(config.name),
      linkPath_(config.link.empty() ? dir + "/" + config.name : config.link),
      prefix_(config.prefix),
      gapMs_(config.gapMs),
      log_(log) {
    // An empty listen URL means a local pseudo-terminal; otherwise the port is served over TCP and
    // no link is published.
    if (config.listen.empty()) {
        pty_ = openRawPty();
    } else {
        net_ = std::make_unique<NetLine>(config.listen, config.dropSilentSeconds);
    }
    for (const StationConfig& sc : config.stations) {
        auto station = std::make_unique<Station>();
        station->id = sc.id;
        station->label = name_ + ":" + std::to_string(sc.id);
        // An explicit station setting wins; otherwise only the modbus model on a prefixed port
        // replies with the prefix.
        station->replyPrefix = sc.replyPrefix.value_or(modelReplyPrefix(sc.model, config.prefix));
        station->swappedCrc = sc.swappedCrc;
        station->tables = makeTables(sc);
        station->fault = sc.fault;
        // All handlers of the port share its one responder_, and all of them are called on the
        // port thread.
        station->handler = makeStationHandler(sc, responder_);
        // attach runs once the tables exist and before the thread starts, so a model can seed its
        // registers before the first request.
        station->handler->attach(*station->tables);
        stations_.push_back(std::move(station));
    }
    // The link is published only after every station was built, so a station that throws leaves no
    // link behind.
    if (pty_) {
        publishLink(pty_->slavePath, linkPath_);
    }
}

SimPort::~SimPort() {
    // Only a pseudo-terminal port published a link to remove.
    if (pty_) {
        ::unlink(linkPath_.c_str());
    }
}

std::string SimPort::lineSettings() const {
    if (net_) {
        return net_->lineText();
    }
    // The master side reads the settings of the line side.
    termios t{};
    if (::tcgetattr(pty_->master.get(), &t) != 0) {
        return "?";
    }
    static constexpr std::pair<speed_t, const char*> kSpeeds[] = {
        {B1200, "1200"},   {B2400, "2400"},   {B4800, "4800"},   {B9600, "9600"},
        {B19200, "19200"}, {B38400, "38400"}, {B57600, "57600"}, {B115200, "115200"}};
    std::string baud = "other";
    for (const auto& [speed, text] : kSpeeds) {
        if (::cfgetospeed(&t) == speed) {
            baud = text;
        }
    }
    static constexpr const char* kSizes[] = {"5", "6", "7", "8"};
    // Parity reads N when PARENB is clear, otherwise O or E by PARODD. For example, 9600 baud with
    // CS8, no PARENB and no CSTOPB gives "9600,8,N,1", and a speed missing from kSpeeds stays
    // "other".
    const char* parity = (t.c_cflag & PARENB) == 0 ? "N" : (t.c_cflag & PARODD) != 0 ? "O" : "E";
    return baud + "," + kSizes[(t.c_cflag & CSIZE) >> 4] + "," + parity + "," +
           ((t.c_cflag & CSTOPB) != 0 ? "2" : "1");
}

bool SimPort::readLine(Bytes& wire) {
    if (net_) {
        return net_->receive(wire);
    }
    std::array<std::uint8_t, 512> chunk{};
    ssize_t got = 0;
    // Drains what the master has ready in 512-byte pieces and stops at the first read that yields
    // no bytes or fails; this branch always reports true.
    while ((got = ::read(pty_->master.get(), chunk.data(), chunk.size())) > 0) {
        wire.insert(wire.end(), chunk.begin(), chunk.begin() + got);
    }
    return true;
}

void SimPort::start(int stopFd) {
    thread_ = std::thread([this, stopFd] { run(stopFd); });
}

void SimPort::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

Station* SimPort::station(int id) const {
    for (const auto& s : stations_) {
        if (s->id == id) {
            return s.get();
        }
    }
    return nullptr;
}

bool SimPort::frameComplete(const Bytes& wire) const {
    // A frame ends early only when standardRequestLength knows its length, the bytes after the
    // prefix reach exactly that length, and the CRC matches in either byte order. Anything else
    // waits for the gap. For example, 10 prefixed bytes for which the length comes out as 8 are
    // dispatched at once.
    const std::size_t skip = prefix_ ? 2 : 0;
    if (wire.size() <= skip) {
        return false;
    }
    const std::span<const std::uint8_t> frame(wire.data() + skip, wire.size() - skip);
    const std::size_t expected = standardRequestLength(frame);
    return expected != 0 && frame.size() == expected &&
           (crcMatches(frame, false) || crcMatches(frame, true));
}

void SimPort::run(int stopFd) {
    Bytes wire;
    for (;;) {
        // With no TCP client connected, the descriptor can be negative. poll ignores negative
        // descriptors, as it does the -1 listener slot of a pty port.
        const int line = net_ ? net_->clientFd() : pty_->master.get();
        std::array<pollfd, 3> fds{
            {{line, POLLIN, 0}, {stopFd, POLLIN, 0}, {net_ ? net_->listenFd() : -1, POLLIN, 0}}};
        // Blocks indefinitely while nothing is buffered. Once bytes are pending, the timeout is
        // the inter-frame gap, so a result of 0 means the line went silent.
        const int ready = ::poll(fds.data(), fds.size(), wire.empty() ? -1 : gapMs_);
        if (ready < 0 && errno != EINTR) {
            return;
        }
        // Stop takes priority over pending data, and a partly received frame is discarded.
        if (fds[1].revents != 0) {
            return;
        }
        // A connection attempt is handled even when line data arrived in the same poll; a
        // non-empty result names a refused client.
        if (fds[2].revents != 0) {
            const std::string refused = net_->accept();
            if (!refused.empty() && log_ != nullptr) {
                log_->refused(name_, refused);
            }
        }
        if (ready == 0) {
            // The line fell silent: whatever came is one frame.
            dispatch(wire, stopFd);
            wire.clear();
            continue;
        }
        if (line < 0 || fds[0].revents == 0) {
            continue;
        }
        // A master whose slave side is closed reports a hang-up at once. Without the short sleep,
        // this loop would spin; pending bytes are dispatched first.
        if (pty_ && (fds[0].revents & POLLIN) == 0) {
            // Nobody has the line open (the master reports a hang-up): wait for the driver.
            if (!wire.empty()) {
                dispatch(wire, stopFd);
                wire.clear();
            }
            if (waitOrStop(stopFd, kIdleLineMs)) {
                return;
            }
            continue;
        }
        if (!readLine(wire)) {
            wire.clear();  // the client went: what it sent last is no request
            continue;
        }
        if (frameComplete(wire) || wire.size() >= kMaxFrame) {
            dispatch(wire, stopFd);
            wire.clear();
        }
    }
}

void SimPort::dispatch(const Bytes& wire, int stopFd) {
    // Every frame is counted and logged before any check, so the log also shows short frames and
    // frames for absent stations.
    counters_.frames++;
    if (log_ != nullptr) {
        log_->add(name_, net_ ? net_->peer() : std::string("line"), wire);
    }
    const std::size_t skip = prefix_ ? 2 : 0;
    // Four bytes is the smallest possible frame: station, function and two CRC bytes.
    if (wire.size() < skip + 4) {
        counters_.unmatched++;
        return;
    }
    const Bytes frame(wire.begin() + static_cast<std::ptrdiff_t>(skip), wire.end());
    // Station 0 is the Modbus broadcast address.
    if (frame[0] == 0) {
        broadcast(wire, frame);
        return;
    }
    Station* station = this->station(frame[0]);
    if (station == nullptr) {
        counters_.unmatched++;
        return;
    }
    Bytes reply;
    FaultSpec fault;
    {
        std::lock_guard lock(station->lock);
        station->counters.requests++;
        station->lastRequest = wire;
        // The counting register rises for every addressed request, whether or not it is later
        // answered.
        raiseCountingRegister(*station);
        // The fault is copied before times is counted down, so the request that uses up the last
        // repetition still gets it. A times of 0 is never counted down and keeps the fault. For
        // example, with times 2, requests 1 and 2 are faulted and request 3 is normal.
        fault = station->fault;
        if (station->fault.times != 0 && --station->fault.times == 0) {
            station->fault = FaultSpec{};
        }
        if (fault.kind != FaultKind::None) {
            station->counters.faulted++;
        }
        const std::optional<Bytes> request = inModbusOrder(*station, frame);
        // A silent fault, or a CRC that fails the swapped-order check, leaves no reply; faulted
        // was counted all the same.
        if (fault.kind == FaultKind::Silent || !request) {
            return;
        }
        std::optional<Bytes> answer;
        // An exception reply is sent only for a request with a valid Modbus-order CRC; otherwise
        // nothing is answered.
        if (fault.kind == FaultKind::Exception) {
            if (crcMatches(*request, false)) {
                answer = exceptionReply((*request)[0], (*request)[1],
                                        static_cast<std::uint8_t>(fault.value));
            }
        } else {
            answer = station->handler->answer(*request, *station->tables);
        }
        if (!answer) {
            return;
        }
        // The station's byte order applies to replies too, so the CRC the handler produced in
        // Modbus order is swapped back.
        if (station->swappedCrc) {
            swapCrcBytes(*answer);
        }
        if (station->replyPrefix) {
            // On a prefixed port, the request's own two prefix bytes are echoed; a station that
            // replies with a prefix on an unprefixed port gets two zero bytes.
            reply = prefix_ ? Bytes(wire.begin(), wire.begin() + 2) : Bytes{0, 0};
        }
        reply.insert(reply.end(), answer->begin(), answer->end());
        // The distortion acts on the complete reply, prefix included.
        distortReply(fault, reply);
        station->counters.replies++;
    }
    // The delay (fault.value milliseconds) runs after the lock is released, so the control socket
    // can reach the station meanwhile; a stop during it discards the reply, which was already
    // counted.
    if (fault.kind == FaultKind::Delay && waitOrStop(stopFd, static_cast<int>(fault.value))) {
        return;
    }
    writeReply(reply, stopFd);
}

void SimPort::broadcast(const Bytes& wire, const Bytes& frame) {
    // Every station carries out a broadcast write; none answers it.
    for (const auto& station : stations_) {
        // Broadcasts neither raise the counting register nor count down or count a fault; only a
        // silent fault suppresses the write, and the handler's answer is discarded.
        std::lock_guard lock(station->lock);
        station->counters.requests++;
        station->lastRequest = wire;
        const std::optional<Bytes> request = inModbusOrder(*station, frame);
        if (request && station->fault.kind != FaultKind::Silent) {
            station->handler->answer(*request, *station->tables);
        }
    }
}

void SimPort::writeReply(const Bytes& reply, int stopFd) {
    if (net_) {
        net_->send(reply, stopFd);
        return;
    }
    std::size_t done = 0;
    // Loops over partial writes. EAGAIN and EINTR wait up to 100 ms for room or a stop, and any
    // other error abandons the rest of the reply.
    while (done < reply.size()) {
        const ssize_t put = ::write(pty_->master.get(), reply.data() + done, reply.size() - done);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        }
        std::array<pollfd, 2> fds{{{pty_->master.get(), POLLOUT, 0}, {stopFd, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), 100) > 0 && fds[1].revents != 0) {
            return;
        }
    }
}

}  // namespace fieldsim
