/*
 * Simulates serial lines on a shared clock. Each ScriptedSerialPort holds a time-ordered queue of
 * arriving bytes, its settings and modem lines, logs of writes, purges and applied settings, and
 * switches that make calls fail. A write takes the next queued reply, or else asks the responder,
 * and schedules the reply's bytes at clock times; reads and bytesWaiting see only bytes whose time
 * has come. ScriptedSerialOpener creates one port per path on first use and hands out a
 * ScriptedPortHandle that forwards every call and marks the port closed when destroyed. The opener
 * takes its own mutex before a port's.
 */
#include "fakes/ScriptedSerialPort.h"

#include <algorithm>
#include <utility>

namespace dravensil {

namespace {

// Error codes of a failed open, in the Windows sense the driver's messages expect.
constexpr int kErrorNotFound = 2;
constexpr int kErrorAccessDenied = 5;

// Only the fields of the change that test true replace the current ones. A change that sets just
// the baud rate therefore leaves data bits, stop bits, parity and flow as they were.
LineSettings merged(LineSettings current, const LineSettings& change) {
    if (change.baudRate) {
        current.baudRate = change.baudRate;
    }
    if (change.dataBits) {
        current.dataBits = change.dataBits;
    }
    if (change.stopBits) {
        current.stopBits = change.stopBits;
    }
    if (change.parity) {
        current.parity = change.parity;
    }
    if (change.parityCheck) {
        current.parityCheck = change.parityCheck;
    }
    if (change.flow) {
        current.flow = change.flow;
    }
    return current;
}

}  // namespace

// The SerialPort an opener hands out: forwards to its line and closes the line when destroyed.
class ScriptedPortHandle final : public SerialPort {
public:
    explicit ScriptedPortHandle(std::shared_ptr<ScriptedSerialPort> line)
        : line_(std::move(line)) {}
    ~ScriptedPortHandle() override {
        // Closing frees the line for the next open and drops bytes that had already arrived
        // unread; bytes scheduled for later stay queued for the next handle.
        std::lock_guard<std::mutex> lock(line_->mutex_);
        line_->open_ = false;
        const std::uint64_t now = line_->clock_.monotonicMs();
        line_->arrivals_.erase(
            line_->arrivals_.begin(),
            line_->arrivals_.begin() + static_cast<std::ptrdiff_t>(line_->arrivedCount(now)));
    }
    ScriptedPortHandle(const ScriptedPortHandle&) = delete;
    ScriptedPortHandle& operator=(const ScriptedPortHandle&) = delete;

    LineSettings readSettings() override { return line_->readSettings(); }
    bool applySettings(const LineSettings& s) override { return line_->applySettings(s); }
    bool setDtr(bool raised) override { return line_->setDtr(raised); }
    bool setRts(bool raised) override { return line_->setRts(raised); }
    bool purge() override { return line_->purge(); }
    int bytesWaiting() override { return line_->bytesWaiting(); }
    int read(std::uint8_t* buffer, std::size_t n) override { return line_->read(buffer, n); }
    int write(const std::uint8_t* data, std::size_t n) override { return line_->write(data, n); }

private:
    // Shared with the opener's line, so the port stays alive while any handle exists.
    std::shared_ptr<ScriptedSerialPort> line_;
};

// These are the settings readSettings reports until applySettings changes them.
ScriptedSerialPort::ScriptedSerialPort(Clock& clock) : clock_(clock) {
    settings_.baudRate = 9600;
    settings_.dataBits = 8;
    settings_.stopBits = StopBits::One;
    settings_.parity = Parity::None;
    settings_.parityCheck = false;
    settings_.flow = FlowControl::None;
}

void ScriptedSerialPort::replyNext(std::vector<std::uint8_t> bytes, std::uint32_t delayMs,
                                   std::uint32_t intervalMs) {
    replyNext(ScriptedReply{std::move(bytes), delayMs, intervalMs});
}

void ScriptedSerialPort::replyNext(ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each later write takes the front entry.
    queued_.emplace_back(std::move(reply));
}

void ScriptedSerialPort::silenceNext() {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty entry makes one write go unanswered, even when a responder is set.
    queued_.emplace_back(std::nullopt);
}

void ScriptedSerialPort::shortReplyNext(const std::vector<std::uint8_t>& bytes, std::size_t keep,
                                        std::uint32_t delayMs) {
    // keep is clamped to the reply's length, so for 8 bytes with keep 3 only the first 3 are
    // scheduled.
    const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(keep, bytes.size()));
    replyNext(std::vector<std::uint8_t>(bytes.begin(), end), delayMs);
}

void ScriptedSerialPort::garbageNext(std::size_t count, std::uint32_t delayMs) {
    std::vector<std::uint8_t> noise(count);
    // The fixed seed yields the same bytes for the same count on every run; each byte is the top
    // eight bits of the state after one step.
    std::uint32_t state = 0x2545F491U;
    for (auto& byte : noise) {
        state = state * 1664525U + 1013904223U;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    replyNext(std::move(noise), delayMs);
}

void ScriptedSerialPort::onWrite(Responder responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

void ScriptedSerialPort::arrive(const std::vector<std::uint8_t>& bytes, std::uint32_t delayMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bytes are scheduled without any write, and all of them fall due together after delayMs.
    schedule(ScriptedReply{bytes, delayMs, 0}, clock_.monotonicMs());
}

void ScriptedSerialPort::vanish() {
    std::lock_guard<std::mutex> lock(mutex_);
    vanished_ = true;
}

void ScriptedSerialPort::reappear() {
    std::lock_guard<std::mutex> lock(mutex_);
    vanished_ = false;
}

void ScriptedSerialPort::vanishAfterReads(std::size_t reads) {
    std::lock_guard<std::mutex> lock(mutex_);
    readsBeforeVanishing_ = reads;
}

void ScriptedSerialPort::refuseWrites(bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseWrites_ = refuse;
}

void ScriptedSerialPort::refuseSettings(bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseSettings_ = refuse;
}

void ScriptedSerialPort::refuseModemLines(bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseModemLines_ = refuse;
}

// failsNow lets `after` checked calls through, fails the next one once, and then forgets the
// count.
void ScriptedSerialPort::failNextCall(std::size_t after) {
    std::lock_guard<std::mutex> lock(mutex_);
    callsBeforeFailure_ = after;
}

void ScriptedSerialPort::setReadBoundMs(std::uint32_t ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    readBoundMs_ = ms;
}

std::vector<std::vector<std::uint8_t>> ScriptedSerialPort::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

std::vector<std::uint8_t> ScriptedSerialPort::lastWrite() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_.empty() ? std::vector<std::uint8_t>{} : writes_.back();
}

std::size_t ScriptedSerialPort::purgeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return purges_;
}

LineSettings ScriptedSerialPort::settings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

std::vector<LineSettings> ScriptedSerialPort::appliedSettings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return applied_;
}

std::optional<bool> ScriptedSerialPort::dtr() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dtr_;
}

std::optional<bool> ScriptedSerialPort::rts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rts_;
}

std::size_t ScriptedSerialPort::bytesScheduled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts the queued bytes whose arrival time is still in the future.
    return arrivals_.size() - arrivedCount(clock_.monotonicMs());
}

bool ScriptedSerialPort::isOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

int ScriptedSerialPort::openCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

// With failNextCall(2), the first two checked calls pass, the third fails and clears the count,
// and later calls fail only while the line has vanished.
bool ScriptedSerialPort::failsNow() {
    if (callsBeforeFailure_) {
        if (*callsBeforeFailure_ == 0) {
            callsBeforeFailure_.reset();
            return true;
        }
        --*callsBeforeFailure_;
    }
    return vanished_;
}

void ScriptedSerialPort::schedule(const ScriptedReply& reply, std::uint64_t fromMs) {
    // Byte k of a reply falls due at fromMs + delayMs + k * intervalMs; from 100 ms with delay 10
    // and interval 2, three bytes land at 110, 112 and 114.
    std::uint64_t at = fromMs + reply.delayMs;
    for (const std::uint8_t byte : reply.bytes) {
        // Keeps the queue in arrival order when replies overlap.
        const auto pos =
            std::upper_bound(arrivals_.begin(), arrivals_.end(), at,
                             [](std::uint64_t t, const Arrival& a) { return t < a.atMs; });
        // upper_bound places a byte after any others already due at the same time, so bytes
        // scheduled earlier are read first.
        arrivals_.insert(pos, Arrival{at, byte});
        at += reply.intervalMs;
    }
}

std::size_t ScriptedSerialPort::arrivedCount(std::uint64_t nowMs) const {
    std::size_t count = 0;
    // arrivals_ is sorted by time, so the bytes already due form a prefix, and counting stops at
    // the first later one.
    while (count < arrivals_.size() && arrivals_[count].atMs <= nowMs) {
        ++count;
    }
    return count;
}

LineSettings ScriptedSerialPort::readSettings() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A failing call reports default settings rather than the current ones.
    return failsNow() ? LineSettings{} : settings_;
}

bool ScriptedSerialPort::applySettings(const LineSettings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every attempt is logged, including refused and failing ones.
    applied_.push_back(settings);
    if (failsNow() || refuseSettings_) {
        return false;
    }
    settings_ = merged(settings_, settings);
    return true;
}

bool ScriptedSerialPort::setDtr(bool raised) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failsNow() || refuseModemLines_) {
        return false;
    }
    dtr_ = raised;
    return true;
}

bool ScriptedSerialPort::setRts(bool raised) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failsNow() || refuseModemLines_) {
        return false;
    }
    rts_ = raised;
    return true;
}

bool ScriptedSerialPort::purge() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++purges_;
    if (failsNow()) {
        return false;
    }
    // Only bytes that have already arrived are discarded; bytes still scheduled survive a purge.
    const auto arrived = static_cast<std::ptrdiff_t>(arrivedCount(clock_.monotonicMs()));
    arrivals_.erase(arrivals_.begin(), arrivals_.begin() + arrived);
    return true;
}

int ScriptedSerialPort::bytesWaiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failsNow()) {
        return -1;
    }
    return static_cast<int>(arrivedCount(clock_.monotonicMs()));
}

int ScriptedSerialPort::read(std::uint8_t* buffer, std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failsNow()) {
        return -1;
    }
    // The wait is bounded by readBoundMs_ of clock time from the start of the call, not from the
    // last byte received.
    const std::uint64_t deadline = clock_.monotonicMs() + readBoundMs_;
    std::size_t got = 0;
    while (got < n) {
        const std::uint64_t now = clock_.monotonicMs();
        if (!arrivals_.empty() && arrivals_.front().atMs <= now) {
            buffer[got++] = arrivals_.front().byte;
            arrivals_.pop_front();
            continue;
        }
        if (now >= deadline) {
            break;
        }
        // Waits for the next byte, or to the end of the bound when none comes in time.
        const std::uint64_t until =
            arrivals_.empty() ? deadline : std::min(deadline, arrivals_.front().atMs);
        // The lock is released while sleeping so that arrive and other callers can add bytes, and
        // the loop then checks the queue again.
        lock.unlock();
        clock_.sleepMs(static_cast<std::uint32_t>(until - now));
        lock.lock();
    }
    // Only a read that got past failsNow counts toward vanishing. When the count reaches zero the
    // line vanishes, and every later checked call fails until reappear.
    if (readsBeforeVanishing_ && --*readsBeforeVanishing_ == 0) {
        vanished_ = true;
        readsBeforeVanishing_.reset();
    }
    // May be fewer than n, including 0, when the bound ran out.
    return static_cast<int>(got);
}

int ScriptedSerialPort::write(const std::uint8_t* data, std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::uint8_t> written(data, data + n);
    // The bytes are logged before any failure check, so failed and refused writes still show in
    // writes().
    writes_.push_back(written);
    if (failsNow()) {
        return -1;
    }
    if (refuseWrites_) {
        // A refused write answers 0 and consumes no queued reply.
        return 0;
    }
    std::optional<ScriptedReply> reply;
    // Queued replies take precedence; the responder is asked only once the queue is empty.
    if (!queued_.empty()) {
        reply = std::move(queued_.front());
        queued_.pop_front();
    } else if (responder_) {
        reply = responder_(written);
    }
    if (reply) {
        schedule(*reply, clock_.monotonicMs());
    }
    return static_cast<int>(n);
}

ScriptedSerialOpener::ScriptedSerialOpener(Clock& clock) : clock_(clock) {}

ScriptedSerialOpener::Line* ScriptedSerialOpener::find(const std::string& portPath) {
    for (auto& [path, line] : lines_) {
        if (path == portPath) {
            return &line;
        }
    }
    return nullptr;
}

ScriptedSerialPort& ScriptedSerialOpener::port(const std::string& portPath) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Line* line = find(portPath)) {
        return *line->port;
    }
    // The port lives in a shared_ptr, so the returned reference stays valid when lines_ grows.
    lines_.emplace_back(portPath, Line{std::make_shared<ScriptedSerialPort>(clock_)});
    return *lines_.back().second.port;
}

void ScriptedSerialOpener::failOpens(const std::string& portPath, int errorCode, int times) {
    // The line is created before the lock is taken, because port takes the same mutex.
    port(portPath);
    std::lock_guard<std::mutex> lock(mutex_);
    Line* line = find(portPath);
    line->failCode = errorCode;
    // A negative count makes opens fail until allowOpens is called; failOpens(path, 5, 2) fails
    // the next two opens with 5 and lets the third through.
    line->failTimes = times;
}

void ScriptedSerialOpener::allowOpens(const std::string& portPath) {
    // A zero code turns failures off whatever the count.
    failOpens(portPath, 0, 0);
}

std::vector<ScriptedSerialOpener::OpenRecord> ScriptedSerialOpener::opens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

std::unique_ptr<SerialPort> ScriptedSerialOpener::open(const std::string& portPath,
                                                       int& errorCode) {
    std::lock_guard<std::mutex> lock(mutex_);
    errorCode = 0;
    Line* line = find(portPath);
    if (line == nullptr) {
        // A path never registered through port or failOpens cannot be opened.
        errorCode = kErrorNotFound;
    } else if (line->failTimes != 0 && line->failCode != 0) {
        errorCode = line->failCode;
        if (line->failTimes > 0) {
            --line->failTimes;
        }
    } else {
        // The port's mutex is taken inside the opener's; a second open while a handle exists is
        // refused.
        std::lock_guard<std::mutex> portLock(line->port->mutex_);
        if (line->port->open_) {
            errorCode = kErrorAccessDenied;
        } else {
            line->port->open_ = true;
            ++line->port->opens_;
        }
    }
    // Every attempt is logged with its code, 0 for success.
    opens_.push_back(OpenRecord{portPath, errorCode});
    if (errorCode != 0) {
        return nullptr;
    }
    return std::make_unique<ScriptedPortHandle>(line->port);
}

}  // namespace dravensil
