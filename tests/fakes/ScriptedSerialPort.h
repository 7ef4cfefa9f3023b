#pragma once
// A serial line under virtual time, for engine tests: the test scripts what the "device" answers
// to each write and when the bytes arrive; the fake records what the engine did to the port.
//
//   VirtualClock clock;
//   ScriptedSerialPort port(clock);
//   port.replyNext({0x0C, 0x00, 0x01, 0x03, 0x02, 0x00, 0x2A, 0xB8, 0x5B}, 40);  // after 40 ms
//   port.silenceNext();                       // the next request goes unanswered
//   port.garbageNext(7);                      // seven bytes of noise
//   port.onWrite([](const auto& written) { return ScriptedReply{...}; });  // computed replies
//   port.vanish();                            // the node is gone: bytesWaiting() == -1
//   port.vanishAfterReads(2);                 // ... once two more reads were answered
//   port.failNextCall(2);                     // the third call from now fails once
//
// Timing: a reply's bytes arrive at (time of the write + delayMs + i * intervalMs) on the
// clock's monotonic scale. bytesWaiting() counts only bytes whose time has come; read() takes
// them, and for bytes not there yet waits (by sleeping the clock) until they come, at most
// readBoundMs from the start of the read, like the real port's bounded read.
//
// Reply order: replies queued with replyNext/silenceNext/garbageNext answer the writes in
// order; once the queue is empty the responder (if any) is asked; else the write gets no reply.
// A refused or failed write reaches no device: it takes no reply from the queue.
//
// Thread safety: every member may be called from any thread (the engine's port thread and the
// test). The responder runs under the port's lock and must not call the port.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/VirtualClock.h"
#include "platform/Clock.h"
#include "platform/SerialPort.h"

namespace dravensil {

// What the device sends back to one write.
struct ScriptedReply {
    std::vector<std::uint8_t> bytes;  // the reply, radio prefix included if the device sends one
    std::uint32_t delayMs = 0;        // from the write to the first byte
    std::uint32_t intervalMs = 0;     // between two bytes
};

class ScriptedSerialPort final : public SerialPort {
public:
    using Responder =
        std::function<std::optional<ScriptedReply>(const std::vector<std::uint8_t>& written)>;

    explicit ScriptedSerialPort(Clock& clock);

    // --- scripting replies ---
    void replyNext(std::vector<std::uint8_t> bytes, std::uint32_t delayMs = 0,
                   std::uint32_t intervalMs = 0);
    void replyNext(ScriptedReply reply);
    // The next write gets no reply.
    void silenceNext();
    // The next write gets only the first keep bytes of bytes (a reply cut short).
    void shortReplyNext(const std::vector<std::uint8_t>& bytes, std::size_t keep,
                        std::uint32_t delayMs = 0);
    // The next write gets count bytes of fixed noise.
    void garbageNext(std::size_t count, std::uint32_t delayMs = 0);
    // Computes replies for writes that find the queue empty; nullopt = no reply.
    void onWrite(Responder responder);
    // Bytes that arrive delayMs from now, whatever is written.
    void arrive(const std::vector<std::uint8_t>& bytes, std::uint32_t delayMs = 0);

    // --- faults, each switched on by one call ---
    // The node is gone: bytesWaiting, read and write answer -1; purge and settings fail.
    void vanish();
    // The node is back (an adapter plugged in again, a device server restarted): calls work.
    void reappear();
    // The node goes once `reads` more reads have been answered (a port failing in mid-reply).
    void vanishAfterReads(std::size_t reads);
    // Writes put nothing on the line: write answers 0 and no reply comes.
    void refuseWrites(bool refuse = true);
    // applySettings answers false and changes nothing.
    void refuseSettings(bool refuse = true);
    // setDtr/setRts answer false, as on a pseudo-terminal.
    void refuseModemLines(bool refuse = true);
    // The port operation called after `after` more calls fails once, as a vanished node's calls
    // do: through its return value (-1, false, settings with no field).
    void failNextCall(std::size_t after = 0);
    // How long a read waits for bytes not yet there (virtual milliseconds).
    void setReadBoundMs(std::uint32_t ms);

    // --- what the engine did ---
    std::vector<std::vector<std::uint8_t>> writes() const;  // every write call, refused ones too
    std::vector<std::uint8_t> lastWrite() const;            // empty when none
    std::size_t purgeCount() const;
    LineSettings settings() const;                      // current line settings
    std::vector<LineSettings> appliedSettings() const;  // every applySettings argument
    std::optional<bool> dtr() const;                    // last setDtr, nullopt = never set
    std::optional<bool> rts() const;
    std::size_t bytesScheduled() const;  // not yet arrived
    bool isOpen() const;                 // a ScriptedSerialOpener handle lives
    int openCount() const;               // successful opens so far

    // --- SerialPort ---
    LineSettings readSettings() override;
    bool applySettings(const LineSettings& settings) override;
    bool setDtr(bool raised) override;
    bool setRts(bool raised) override;
    bool purge() override;
    int bytesWaiting() override;
    int read(std::uint8_t* buffer, std::size_t n) override;
    int write(const std::uint8_t* data, std::size_t n) override;

private:
    friend class ScriptedSerialOpener;
    friend class ScriptedPortHandle;

    struct Arrival {
        std::uint64_t atMs;  // monotonic time the byte arrives
        std::uint8_t byte;
    };

    bool failsNow();  // the call fails: vanished or scripted to fail; caller holds mutex_
    void schedule(const ScriptedReply& reply, std::uint64_t fromMs);
    std::size_t arrivedCount(std::uint64_t nowMs) const;

    Clock& clock_;
    mutable std::mutex mutex_;
    std::deque<std::optional<ScriptedReply>> queued_;
    Responder responder_;
    std::deque<Arrival> arrivals_;  // in arrival order
    std::vector<std::vector<std::uint8_t>> writes_;
    std::vector<LineSettings> applied_;
    LineSettings settings_;
    std::optional<bool> dtr_;
    std::optional<bool> rts_;
    std::size_t purges_ = 0;
    std::uint32_t readBoundMs_ = 100;
    bool vanished_ = false;
    std::optional<std::size_t> readsBeforeVanishing_;  // reads still answered before vanishing
    bool refuseWrites_ = false;
    bool refuseSettings_ = false;
    bool refuseModemLines_ = false;
    std::optional<std::size_t> callsBeforeFailure_;  // calls still answered before one fails
    bool open_ = false;
    int opens_ = 0;
};

// Opens scripted lines by port path. A path must be named through port() first (a path never
// named does not exist: error 2); a line that is open already answers 5 (used), as an
// exclusively opened port does. Closing the handle the engine got closes the line.
class ScriptedSerialOpener final : public SerialOpener {
public:
    explicit ScriptedSerialOpener(Clock& clock);

    // The line behind portPath, created on first call; stays for the opener's life.
    ScriptedSerialPort& port(const std::string& portPath);
    // The next `times` opens of portPath fail with errorCode; times < 0: every open from now on.
    void failOpens(const std::string& portPath, int errorCode, int times = -1);
    // Opens of portPath succeed again.
    void allowOpens(const std::string& portPath);

    // One open call: the path and the error code it got (0 when it succeeded).
    struct OpenRecord {
        std::string portPath;
        int errorCode;
    };
    std::vector<OpenRecord> opens() const;

    std::unique_ptr<SerialPort> open(const std::string& portPath, int& errorCode) override;

private:
    struct Line {
        std::shared_ptr<ScriptedSerialPort> port;
        int failCode = 0;   // error code of a failing open
        int failTimes = 0;  // opens still to fail; negative: all
    };

    Clock& clock_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Line>> lines_;
    std::vector<OpenRecord> opens_;

    Line* find(const std::string& portPath);
};

}  // namespace dravensil
