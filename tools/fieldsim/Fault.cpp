/*
 * Converts fault descriptions between words and FaultSpec, and applies the byte-level faults to
 * finished replies. kNames serves both directions: a lookup by name also finds the two aliases,
 * and a lookup by kind stops at the canonical name because the aliases come last. parseFault
 * accepts a kind, then a number for the kinds that take one, then an optional "times N", and
 * describeFault writes that same form back. distortReply changes only crc_corrupt, short_reply and
 * garbage replies.
 */
#include "Fault.h"

#include <array>
#include <charconv>
#include <utility>

namespace fieldsim {
namespace {

// The aliases stay after the canonical names so that faultName returns "short_reply" and
// "crc_corrupt".
constexpr std::array<std::pair<std::string_view, FaultKind>, 9> kNames{{
    {kFaultNone, FaultKind::None},
    {kFaultSilent, FaultKind::Silent},
    {kFaultDelay, FaultKind::Delay},
    {kFaultShortReply, FaultKind::ShortReply},
    {kFaultCrcCorrupt, FaultKind::CrcCorrupt},
    {kFaultException, FaultKind::Exception},
    {kFaultGarbage, FaultKind::Garbage},
    {"short", FaultKind::ShortReply},
    {"crc", FaultKind::CrcCorrupt},
}};

// The whole text must be digits that fit 32 bits: empty text, a leading sign or space, overflow
// and trailing characters such as "200ms" all give nullopt.
std::optional<std::uint32_t> parseNumber(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<FaultKind> faultKindFromName(std::string_view name) {
    for (const auto& [text, kind] : kNames) {
        if (text == name) {
            return kind;
        }
    }
    return std::nullopt;
}

std::string_view faultName(FaultKind kind) {
    for (const auto& [text, k] : kNames) {
        if (k == kind) {
            return text;
        }
    }
    return kFaultNone;
}

bool faultTakesValue(FaultKind kind) {
    return kind == FaultKind::Delay || kind == FaultKind::ShortReply ||
           kind == FaultKind::Exception || kind == FaultKind::Garbage;
}

std::optional<FaultSpec> parseFault(std::span<const std::string> words, std::string& error) {
    if (words.empty()) {
        error =
            "fault needs a kind: none, silent, delay MS, short_reply N, crc_corrupt, "
            "exception CODE, garbage N";
        return std::nullopt;
    }
    const auto kind = faultKindFromName(words[0]);
    if (!kind) {
        error = "unknown fault '" + words[0] + "'";
        return std::nullopt;
    }
    FaultSpec fault;
    fault.kind = *kind;
    std::size_t next = 1;
    if (faultTakesValue(fault.kind)) {
        // The number must be the word right after the kind.
        const auto value = words.size() > 1 ? parseNumber(words[1]) : std::nullopt;
        if (!value) {
            error = "fault " + std::string(faultName(fault.kind)) + " needs a number";
            return std::nullopt;
        }
        // Codes 0 and above 255 are refused.
        if (fault.kind == FaultKind::Exception && (*value < 1 || *value > 255)) {
            error = "exception code must be 1..255";
            return std::nullopt;
        }
        fault.value = *value;
        next = 2;
    }
    if (next < words.size()) {
        // Whatever follows must be exactly "times N". "delay 200 times 3" sets times to 3, while
        // "delay 200 times" or "silent 5" fails and the error names the first extra word. "times
        // 0" leaves times at 0, which means until cleared.
        const auto times = words.size() == next + 2 && words[next] == "times"
                               ? parseNumber(words[next + 1])
                               : std::nullopt;
        if (!times) {
            error = "unexpected '" + words[next] + "' after the fault (only 'times N' may follow)";
            return std::nullopt;
        }
        fault.times = *times;
    }
    return fault;
}

std::string describeFault(const FaultSpec& fault) {
    std::string text(faultName(fault.kind));
    // Appended piece by piece: GCC 12 warns (-Wrestrict, falsely) on " " + std::to_string(...).
    if (faultTakesValue(fault.kind)) {
        text.append(" ").append(std::to_string(fault.value));
    }
    if (fault.times != 0) {
        text.append(" times ").append(std::to_string(fault.times));
    }
    return text;
}

Bytes garbageBytes(std::uint32_t count) {
    // The pattern repeats: a count of 6 gives the four pattern bytes and then the first two again.
    static constexpr std::array<std::uint8_t, 4> kPattern{0xA5, 0x5A, 0xFF, 0x00};
    Bytes noise(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        noise[i] = kPattern[i % kPattern.size()];
    }
    return noise;
}

void distortReply(const FaultSpec& fault, Bytes& reply) {
    switch (fault.kind) {
        case FaultKind::CrcCorrupt:
            if (!reply.empty()) {
                // Flipping every bit of the last byte changes one CRC byte, so the CRC check
                // always fails.
                reply.back() = static_cast<std::uint8_t>(reply.back() ^ 0xFFU);
            }
            break;
        case FaultKind::ShortReply:
            // Drops value bytes from the end, and a value at or above the length empties the
            // reply: an 8-byte reply with 3 becomes 5 bytes, and with 10 it becomes empty.
            reply.resize(reply.size() > fault.value ? reply.size() - fault.value : 0);
            break;
        case FaultKind::Garbage: {
            // Noise first, then the whole reply.
            Bytes noisy = garbageBytes(fault.value);
            noisy.insert(noisy.end(), reply.begin(), reply.end());
            reply = std::move(noisy);
            break;
        }
        default:
            break;
    }
}

}  // namespace fieldsim
