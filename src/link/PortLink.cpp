/*
 * Sends and reports frames through a port thread's link and decides when and how its port is
 * reopened. SendRequest hands a device's request to the port, counts it in the line statistics and
 * reports the prefixed frame through ReportFrame, which the dialogues also call for replies.
 * ReopenPort wraps each port it opens in FailureWatch, which sets the link's portFailed on a
 * failing call, and ReopenDue reads that flag with reopenAfterMs to pace the next reopen.
 */
#include "link/PortLink.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#include "serial/OpenComPort.h"

namespace dravensil {

void ReportFrame(PortLink& link, DeviceCall device, FrameDirection direction,
                 const std::uint8_t* bytes, std::size_t count) {
    // An empty received run does not mark the exchange as answered.
    if (direction == FrameDirection::Received && count > 0)
        link.lineStats.replyRead(device.number, link.clock.monotonicMs());
    if (link.commWindowPresent) {
        CommDataToHost(link.host, device.number, kDriverName, direction, bytes, count);
    }
    // The record is a reference here, so the option bit alone decides the data-log line.
    if ((device.record.options & kOptionDataLog) != 0) {
        DataLogWrite(link.traffic, device.number, kDriverName, direction, bytes, count);
    }
}

std::size_t SendRequest(PortLink& link, DeviceCall device, const std::uint8_t* frame,
                        std::size_t length) {
    // With no open port, as after a failed reopen, nothing is sent, counted or reported.
    if (!link.port)
        return 0;
    const std::string_view radioAddress = fieldText(device.record.radioAddress);
    std::size_t written = 0;
    SendFrame(radioAddress, *link.port, frame, length, written);
    // Only a send that put bytes on the line counts as a request, so a refused send adds nothing
    // to the pending tally.
    if (written > 0)
        link.lineStats.requestSent(device.number, link.clock.monotonicMs());
    // The record shows what went on the line: the radio prefix, then the request, cut to the
    // count the port accepted.
    std::array<std::uint8_t, kTransmitBufferSize> shown{};
    const RadioPrefix prefix = radioPrefix(radioAddress);
    shown[0] = prefix.address;
    shown[1] = prefix.marker;
    // The frame is cut to leave room for the two prefix bytes; the reported count is then capped
    // by what the port took, so a 6-byte frame with 8 bytes written reports all 8.
    const std::size_t copied = std::min(length, shown.size() - 2);
    std::memcpy(shown.data() + 2, frame, copied);
    ReportFrame(link, device, FrameDirection::Sent, shown.data(), std::min(written, copied + 2));
    return written;
}

namespace {

// A port whose every call is passed on, with its failures noted in the link: the poll cycle then
// knows that the port is to be opened anew, whichever dialogue met the failure.
class FailureWatch final : public SerialPort {
public:
    // failed is the link's portFailed flag; the wrapper is held in link.port, so the flag is there
    // for as long as the wrapper.
    FailureWatch(std::unique_ptr<SerialPort> port, bool& failed)
        : port_(std::move(port)), failed_(failed) {}

    // Settings and modem-line calls pass straight through; only purge, bytesWaiting, read and
    // write can set the failure flag.
    LineSettings readSettings() override { return port_->readSettings(); }
    bool applySettings(const LineSettings& settings) override {
        return port_->applySettings(settings);
    }
    bool setDtr(bool raised) override { return port_->setDtr(raised); }
    bool setRts(bool raised) override { return port_->setRts(raised); }
    bool purge() override { return note(port_->purge()); }
    int bytesWaiting() override { return note(port_->bytesWaiting()); }
    int read(std::uint8_t* buffer, std::size_t n) override { return note(port_->read(buffer, n)); }
    int write(const std::uint8_t* data, std::size_t n) override {
        return note(port_->write(data, n));
    }

private:
    bool note(bool done) {
        if (!done)
            failed_ = true;
        return done;
    }
    int note(int count) {
        if (count < 0)
            failed_ = true;
        return count;
    }

    std::unique_ptr<SerialPort> port_;
    bool& failed_;
};

}  // namespace

bool ReopenDue(const PortLink& link, std::uint8_t failCount) {
    // A device past its first failure asks for a reopen at every due visit, whatever the timer
    // says.
    if (failCount > 1)
        return true;
    if (link.port && !link.portFailed)
        return false;
    // Example: opened at 1000 ms and failing at 2000 ms, reopenAfterMs is 4000, so visits before
    // 4000 keep the failed port.
    return link.clock.monotonicMs() >= link.reopenAfterMs;
}

bool ReopenPort(PortLink& link, const DevDataStruct& record) {
    link.port.reset();
    link.portFailed = false;
    // The next reopen time is set before opening, so a failed open also waits kPortReopenRhythmMs
    // before the timed path tries again.
    link.reopenAfterMs = link.clock.monotonicMs() + kPortReopenRhythmMs;
    HostLink& host = link.host;
    Clock& clock = link.clock;
    const PortReport report = [&host, &clock](std::string_view message) {
        CommMsgToHost(host, clock, kDriverName, message);
    };
    std::unique_ptr<SerialPort> opened =
        OpenComPort(link.serial, report, std::string(fieldText(record.portPath)), record.baudRate,
                    record.dataBits, record.stopBits, std::string(fieldText(record.parity)));
    // Only an opened port is wrapped; on failure port stays null with portFailed cleared, and
    // ReopenDue then goes by the timer alone.
    if (opened)
        link.port = std::make_unique<FailureWatch>(std::move(opened), link.portFailed);
    return link.port != nullptr;
}

}  // namespace dravensil
