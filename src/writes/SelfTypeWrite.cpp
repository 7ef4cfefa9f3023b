#include "writes/SelfTypeWrite.h"

#include <algorithm>
#include <array>

#include "config/SelfTypeDoc.h"
#include "writes/WriteExchange.h"
#include "writes/WriteFrames.h"

namespace dravensil {
namespace {

// Write codes of an entry.
constexpr std::uint8_t kWriteAlwaysSingleAttempt = 2;
constexpr std::uint8_t kWriteAlways = 3;

struct EntryWriter {
    PortLink& link;
    DeviceCall device;
    const WriteJob& job;
    WriteOutcome awaited;        // requests whose answer counts
    WriteOutcome singleAttempt;  // requests of write code 2 entries, sent once whatever the answer

    const DevDataStruct& rec() const { return device.record; }
    std::uint8_t crcOrder() const { return device.state.crcOrder; }
    void pause() { link.clock.sleepMs(device.state.frameDelay); }

    bool exchange(const SelfTypeEntry& e, std::span<const std::uint8_t> request,
                  std::span<const std::uint8_t> accepted) {
        ExchangeRules rules;
        rules.station = e.entryStation;
        rules.accepted = accepted;
        rules.prefix = PrefixRule::Never;
        rules.singleAttempt = e.entryWriteCode == kWriteAlwaysSingleAttempt;
        const bool acked = link.port && WriteExchange(link, device, request, rules);
        (rules.singleAttempt ? singleAttempt : awaited).add(acked);
        return acked;
    }

    // Areas 0 and 2: the whole entry as block requests of at most 200 data bytes each (the
    // byte count is one byte), stopping at the first chunk that is not acknowledged. Area 0
    // with a format other than 1 or 2 has no defined coil count and is not written.
    void writeBlock(const SelfTypeEntry& e, std::size_t off) {
        std::size_t bytes = 0;
        std::uint32_t unitsPerByte = 0;
        std::uint8_t function = kWriteRegistersFunction;
        if (e.entryArea == 2) {
            bytes = 2u * e.entryCount;
        } else if (e.entryFormat == 1 || e.entryFormat == 2) {
            bytes = static_cast<std::size_t>(e.entryFormat) * e.entryCount;
            unitsPerByte = 8;
            function = kWriteCoilsFunction;
        } else {
            return;
        }
        std::array<std::uint8_t, kReceiveBufferSize> frame{};
        for (std::size_t done = 0; done < bytes; done += kMaxBlockChunk) {
            const std::size_t n = std::min(kMaxBlockChunk, bytes - done);
            BlockFields fields;
            fields.function = function;
            const auto units =
                static_cast<std::uint32_t>(unitsPerByte ? done * unitsPerByte : done / 2);
            fields.address = RequestAddress(e.entryStart, units, rec().addressBase);
            fields.quantity = static_cast<std::uint16_t>(unitsPerByte ? n * unitsPerByte : n / 2);
            const std::size_t length =
                BuildBlockRequest(frame, e.entryStation, fields,
                                  std::span(job.data).subspan(off + done, n), crcOrder());
            if (length == 0 ||
                !exchange(e, std::span(frame.data(), length), kBlockReplyFunctions)) {
                return;
            }
        }
    }

    // Area 4: one coil per data byte, function 5, for the bytes inside the range.
    void writeCoils(const SelfTypeEntry& e, std::size_t off) {
        for (std::uint32_t k = 0; k < e.entryCount; ++k) {
            const std::size_t at = off + k;
            if (job.range.rangeStart <= at && at <= job.range.rangeEnd) {
                // A device with the swapped CRC order is only ever switched off.
                const bool on = job.data[at] != 0;
                const PointValue value =
                    crcOrder() == 2 ? PointValue{0x00, 0x00} : CoilValueFor(on, crcOrder());
                std::array<std::uint8_t, kSinglePointFrameSize> frame{};
                BuildSinglePointRequest(frame, e.entryStation, kWriteCoilFunction,
                                        RequestAddress(e.entryStart, k, rec().addressBase), value,
                                        crcOrder());
                exchange(e, frame, kCoilReplyFunctions);
            }
            pause();
        }
    }

    // Area 6: one register per two data bytes, function 6, for registers the range touches.
    void writeRegisters(const SelfTypeEntry& e, std::size_t off) {
        for (std::uint32_t k = 0; k < e.entryCount; ++k) {
            const std::size_t lo = off + 2u * k;
            const auto inRange = [&](std::size_t at) {
                return job.range.rangeStart <= at && at <= job.range.rangeEnd;
            };
            if (inRange(lo) || inRange(lo + 1)) {
                std::array<std::uint8_t, kSinglePointFrameSize> frame{};
                BuildSinglePointRequest(frame, e.entryStation, kWriteRegisterFunction,
                                        RequestAddress(e.entryStart, k, rec().addressBase),
                                        PointValue{job.data[lo], job.data[lo + 1]}, crcOrder());
                exchange(e, frame, kRegisterReplyFunctions);
            }
            pause();
        }
    }
};

// Bytes of the data area the entry's requests read: whole registers for areas 2 and 6.
std::size_t bytesRead(const SelfTypeEntry& e) {
    if (e.entryArea == 2 || e.entryArea == 6)
        return 2u * e.entryCount;
    if (e.entryArea == 0)
        return static_cast<std::size_t>(e.entryFormat) * e.entryCount;
    return e.entryCount;
}

}  // namespace

bool EntryTouched(const WriteRange& range, std::size_t off, std::uint16_t entryCount) {
    const std::size_t last = off + 2u * entryCount;
    return (off <= range.rangeStart && range.rangeStart <= last) ||
           (off <= range.rangeEnd && range.rangeEnd <= last);
}

bool WriteSelfType(PortLink& link, DeviceCall device, const WriteJob& job) {
    EntryWriter writer{link, device, job, {}, {}};
    std::size_t off = 0;
    for (const SelfTypeEntry& e : device.state.selfType->entries) {
        if (!e.entryUsed)
            break;
        const bool touched = EntryTouched(job.range, off, e.entryCount);
        const bool visited = touched || e.entryWriteCode == kWriteAlwaysSingleAttempt ||
                             e.entryWriteCode == kWriteAlways;
        if (visited) {
            writer.pause();
            // An entry whose data would lie outside the data area is never sent.
            const bool inside = off + bytesRead(e) <= kDataAreaSize;
            if (inside && touched && (e.entryArea == 0 || e.entryArea == 2)) {
                writer.writeBlock(e, off);
            } else if (inside && e.entryArea == 4) {
                writer.writeCoils(e, off);
            } else if (inside && e.entryArea == 6) {
                writer.writeRegisters(e, off);
            }
        }
        off += SelfTypeBlockSize(e);
    }
    // Write code 2 entries decide only a command that sent nothing else.
    return writer.awaited.sent() ? writer.awaited.good() : writer.singleAttempt.good();
}

}  // namespace dravensil
