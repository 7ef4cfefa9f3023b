#pragma once
// The fixed dialogues of keyword devices (kind 0x400000): register-table read, six-step block
// read and clock setting; the event read has its own file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/DeviceCall.h"
#include "link/DialogueOutcome.h"
#include "link/PortLink.h"
#include "platform/Clock.h"
#include "platform/NamedMutex.h"

namespace dravensil {

inline constexpr std::size_t kClockFrameSize = 29;

// The clock-setting frame for the given local time (write 10 registers from 0x1F3F).
std::array<std::uint8_t, kClockFrameSize> BuildClockFrame(std::uint8_t station,
                                                          const LocalTime& now,
                                                          std::uint8_t crcOrder);

// One step of a dialogue: send request (with CRC), wait for expected bytes, read, report, and
// check station, function code and CRC at the fixed positions of the expected length. A read
// step reads every waiting byte (more than 1000 waiting count as none). Returns the bytes read
// into the link's frame buffer on success, 0 on failure.
std::size_t ExchangeStep(PortLink& link, DeviceCall device, std::span<const std::uint8_t> request,
                         std::size_t expected, bool writeStep);

// Runs the dialogue of the device's keyword, placing what it reads into data; the event read
// forwards its records under the host's event mutex from mutexes. Its outcome has no text.
DialogueOutcome ReadKeywordDevice(PortLink& link, DeviceCall device, DataArea data,
                                  MutexProvider& mutexes);

}  // namespace dravensil
