#pragma once
// Numbers of the table records that belong to a device. A device record is base + d below
// device 1000 and base + 10000 + d from device 1000 on; 20000 + d and 22000 + d never switch
// bank. Numbers are 16-bit and wrap like the host's.
#include <cstdint>

namespace dravensil {

constexpr std::uint16_t deviceRecord(std::uint16_t base, std::uint16_t device) {
    return static_cast<std::uint16_t>(device < 1000 ? base + device : base + 10000 + device);
}

// Data record: the device's values; status byte 0 good, 1 offline.
constexpr std::uint16_t dataRecord(std::uint16_t d) {
    return deviceRecord(0, d);
}
// Write request record: request byte and byte range.
constexpr std::uint16_t writeRequestRecord(std::uint16_t d) {
    return deviceRecord(1000, d);
}
// Write mask record: data byte j masks the coils of data byte j.
constexpr std::uint16_t writeMaskRecord(std::uint16_t d) {
    return deviceRecord(3000, d);
}
// Period record: data byte 0 is the device's period.
constexpr std::uint16_t periodRecord(std::uint16_t d) {
    return deviceRecord(5000, d);
}
// Write status record of a write-only device: status byte 0 or 1.
constexpr std::uint16_t writeStatusRecord(std::uint16_t d) {
    return deviceRecord(6000, d);
}
// Loaded before a data record is stored (1 = store); stored after a good write.
constexpr std::uint16_t writeResultGoodRecord(std::uint16_t d) {
    return static_cast<std::uint16_t>(20000 + d);
}
// Stored after a failed write.
constexpr std::uint16_t writeResultFailedRecord(std::uint16_t d) {
    return static_cast<std::uint16_t>(22000 + d);
}

// On-demand nibbles: low nibble of byte 1 + d (d < 1000), high nibble of byte 1 + d - 1000.
inline constexpr std::uint16_t kOnDemandRecord = 0;
// Write request summary: byte 0 = some request waits, byte j = request for device j.
inline constexpr std::uint16_t kWriteSummaryRecord = 10000;
// Byte 0 = on-demand master switch.
inline constexpr std::uint16_t kOnDemandSwitchRecord = 10001;

}  // namespace dravensil
