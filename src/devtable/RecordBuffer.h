#pragma once
// The 1030-byte record buffer that GetDevData loads and SetDevData stores.
#include <cstddef>
#include <cstdint>

namespace dravensil {

inline constexpr std::size_t kDataAreaSize = 1024;

struct RecordBuffer {
    std::uint8_t data[kDataAreaSize];  // data area: values, request summary, nibbles, ...
    std::uint16_t rangeStart;          // first data byte of a write request
    std::uint16_t rangeEnd;            // last data byte of a write request, inclusive
    std::uint8_t status;               // 0 = communication good, 1 = failed
    std::uint8_t request;              // non-zero when a write request waits
};

static_assert(sizeof(RecordBuffer) == 1030);
static_assert(offsetof(RecordBuffer, data) == 0);
static_assert(offsetof(RecordBuffer, rangeStart) == 1024);
static_assert(offsetof(RecordBuffer, rangeEnd) == 1026);
static_assert(offsetof(RecordBuffer, status) == 1028);
static_assert(offsetof(RecordBuffer, request) == 1029);

}  // namespace dravensil
