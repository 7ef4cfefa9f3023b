#pragma once
// The traffic monitor (frame and message records to the host's communication-data window) and
// the data log (one INI key per frame under <report folder>temp/).
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/HostConstants.h"
#include "platform/HostLink.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"

namespace dravensil {

// Buffer sizes of the two records: a frame record text with its zero must fit the first; a
// message record is always sent as the whole zero-filled second buffer.
inline constexpr std::size_t kFrameRecordBufferSize = 3500;
inline constexpr std::size_t kMessageRecordBufferSize = 100;

// Direction of a frame.
enum class FrameDirection : int { Sent = 0, Received = 1 };

// The report folder shared by every thread of the process: empty until the first data-log call
// finds it in the registry. Thread safety: any thread; filled once under a lock.
class ReportFolder {
public:
    // The folder, reading the registry when it is still empty; empty when the value is missing
    // or does not fit the 256-byte buffer it is read into (it would name a wrong folder).
    std::string get(Registry& registry);

private:
    std::mutex mutex_;
    std::string path_;
};

// What the traffic calls reach outside the engine.
struct TrafficSinks {
    HostLink& host;
    IniStore& ini;
    Registry& registry;
    Clock& clock;
    ReportFolder& reportFolder;
};

// The communication-data window, under its Chinese title or else its English one (see
// link/HostWindows.h), if one exists now.
std::optional<WindowRef> FindCommDataWindow(HostLink& host);

// The text of a frame record: header, the bytes in hex with a line break before bytes 0, 100,
// 200, ... and two extra blanks before the other multiples of 10, then CR LF. A text that would not
// fit the 3500-byte buffer with its zero keeps the bytes that fit (and always the closing CR LF).
std::string FrameRecordText(std::uint16_t device, std::string_view driverName,
                            FrameDirection direction, const std::uint8_t* bytes, std::size_t count);

// Frame record 711211 to the communication-data window; nothing for count 0 or no window.
void CommDataToHost(HostLink& host, std::uint16_t device, std::string_view driverName,
                    FrameDirection direction, const std::uint8_t* bytes, std::size_t count);
// Message record 711212 "[first]second" in a 100-byte zero-filled buffer; a longer text is cut
// to 99 bytes, never inside a double-byte character. Without the window the same text goes to
// standard error instead, as one line (UTF-8) behind the local time, so that a driver running
// without the host's windows still shows what the host would have shown.
void CommMsgToHost(HostLink& host, Clock& clock, std::string_view first, std::string_view second);
// One line in the device's ten-minute data log file
// "<folder>temp/<driver>_D<d+1>_<date>_<hhm0>.log", key "hh:mm:ss.mmm" in section "datalog".
// Nothing when the report folder is unknown; the temp folder is not created.
void DataLogWrite(TrafficSinks& sinks, std::uint16_t device, std::string_view driverName,
                  FrameDirection direction, const std::uint8_t* bytes, std::size_t count);
// Readies the device's data log file of the current ten minutes for its next line: a driver
// started in the middle of a busy file reads that file here, before polling, rather than in
// the first line's write. Creates nothing; nothing when the report folder is unknown.
void DataLogPrepare(TrafficSinks& sinks, std::uint16_t device, std::string_view driverName);

}  // namespace dravensil
