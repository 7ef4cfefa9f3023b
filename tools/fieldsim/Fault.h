#pragma once
// Faults a simulated station can be told to show, named the way tests and configs name them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "RtuFrame.h"

namespace fieldsim {

enum class FaultKind {
    None,        // answer normally
    Silent,      // no reply at all; the request is not carried out
    Delay,       // reply after value milliseconds
    ShortReply,  // the last value bytes of the reply are dropped
    CrcCorrupt,  // the reply's CRC is wrong
    Exception,   // an exception reply with code value instead of the normal reply
    Garbage,     // value bytes of noise ahead of the reply
};

// The names used in configs and on the control socket.
inline constexpr std::string_view kFaultNone = "none";
inline constexpr std::string_view kFaultSilent = "silent";
inline constexpr std::string_view kFaultDelay = "delay";
inline constexpr std::string_view kFaultShortReply = "short_reply";
inline constexpr std::string_view kFaultCrcCorrupt = "crc_corrupt";
inline constexpr std::string_view kFaultException = "exception";
inline constexpr std::string_view kFaultGarbage = "garbage";

// A fault as set on a station.
struct FaultSpec {
    FaultKind kind = FaultKind::None;  // what goes wrong
    std::uint32_t value = 0;           // ms, byte count or exception code, by kind
    std::uint32_t times = 0;           // requests it applies to; 0 = until cleared
};

// The kind for a name ("short" and "crc" are accepted for short_reply and crc_corrupt).
std::optional<FaultKind> faultKindFromName(std::string_view name);
std::string_view faultName(FaultKind kind);
// Whether the kind takes a value (delay ms, short/garbage byte count, exception code).
bool faultTakesValue(FaultKind kind);

// Parses "KIND [VALUE] [times N]"; on failure returns nullopt and sets error.
std::optional<FaultSpec> parseFault(std::span<const std::string> words, std::string& error);

// "delay 200 times 3" as parseFault reads it.
std::string describeFault(const FaultSpec& fault);

// The noise put ahead of a reply by the garbage fault: a fixed pattern, so tests can match it.
Bytes garbageBytes(std::uint32_t count);

// Changes a finished reply (CRC already in its wire order) for crc_corrupt, short_reply and
// garbage; other kinds leave it as it is.
void distortReply(const FaultSpec& fault, Bytes& reply);

}  // namespace fieldsim
