#pragma once
// The event-record read of keyword devices: the number of queued events, then the 32-byte
// event records, each forwarded to the host's event window as a text line.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "link/DeviceCall.h"
#include "link/DialogueOutcome.h"
#include "link/PortLink.h"
#include "platform/Clock.h"
#include "platform/HostConstants.h"
#include "platform/HostLink.h"
#include "platform/NamedMutex.h"

namespace dravensil {

inline constexpr std::size_t kSoeRecordSize = 32;
inline constexpr std::size_t kSoeMessageSize = 210;
inline constexpr std::size_t kSoeRecordNumberAt = 91;
inline constexpr std::size_t kSoeLineAt = 100;
inline constexpr std::size_t kSoeLineField = 100;
inline constexpr std::uint32_t kSoeMutexWaitMs = 30000;

// The event line (GBK) of one 32-byte record: t1, date and time, value, record number, alarm
// text, number.
std::string BuildEventLine(std::string_view t1,
                           std::span<const std::uint8_t, kSoeRecordSize> record);

// What the delivery reaches outside the engine.
struct SoeSinks {
    MutexProvider& mutexes;
    HostLink& host;
    Clock& clock;
};

// Delivers the whole records of events (L bytes) to the first window with the property
// "Kestrova_SDL_EXE", under the host's mutex of that name. texts is the keyword's 200-byte
// parameter area: t1 at 0, t2 at 100. Returns 0 after a delivery attempt, 1 when the mutex does
// not exist, 2 when it could not be acquired.
int ForwardSoeEvents(SoeSinks& sinks, std::span<const std::uint8_t, 200> texts,
                     std::span<const std::uint8_t> events);

// The event read of the device: the event count goes into the first two bytes of data, the
// records to the event window under the host's mutex from mutexes. Its outcome has no text.
DialogueOutcome ReadEventRecords(PortLink& link, DeviceCall device, DataArea data,
                                 MutexProvider& mutexes);

}  // namespace dravensil
