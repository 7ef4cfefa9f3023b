#pragma once
// Add-on information of the four extended area kinds, parsed from the device's entry in the
// report folder's system.ini (section "DevnoAddonInfo", key "D%.4i").
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "devtable/AreaKinds.h"
#include "platform/IniFile.h"

namespace dravensil {

inline constexpr std::size_t kAddonPayloadSize = 200;
inline constexpr std::size_t kAddonValueMax = 599;  // characters of the entry that are read

// Keyword selectors of kind kAreaKeyword.
enum class KeywordSelector : std::uint8_t {
    None = 0,
    RegisterTable = 1,  // "MB_READRTABLE_JINTING(a,b,c"
    BlockRead = 2,      // "MB_M9REGISTER_GAOXINDONGFANG(n"
    EventRecords = 3,   // "MB_DL_READSDMSOE(t1,t2)"
    SetClock = 4,       // "MB_MTNSX_SETCLOCK()"
};

// The 202-byte per-device buffer. Byte 0 and 1 mean, by kind: address list: sequence number and
// list length in bytes; hex request: 0 and request length; keyword: selector and 0.
struct AddonInfo {
    std::uint8_t head0;                       // address list: sequence; keyword: selector
    std::uint8_t head1;                       // address list / hex request: payload length
    std::uint8_t payload[kAddonPayloadSize];  // addresses (big-endian), request bytes or parameters
};
static_assert(sizeof(AddonInfo) == 202);
static_assert(offsetof(AddonInfo, head1) == 1);
static_assert(offsetof(AddonInfo, payload) == 2);

// Parameter offsets within the whole 202-byte buffer for the keyword dialogues.
inline constexpr std::size_t kTableFirstAt = 2;     // a, 16-bit big-endian
inline constexpr std::size_t kTableLastAt = 4;      // b, 16-bit big-endian
inline constexpr std::size_t kTableCountAt = 6;     // b - a + 1
inline constexpr std::size_t kTableSelectorAt = 7;  // c, 16-bit big-endian
inline constexpr std::size_t kBlockSelectorAt = 2;  // n
inline constexpr std::size_t kEventText1At = 2;     // t1, zero-padded, at most 100 bytes
inline constexpr std::size_t kEventText2At = 102;   // t2, zero-padded, at most 100 bytes
inline constexpr std::size_t kEventTextMax = 100;

// Byte i (0..201) of the buffer.
inline std::uint8_t& addonByte(AddonInfo& info, std::size_t i) {
    return reinterpret_cast<std::uint8_t*>(&info)[i];
}
inline std::uint8_t addonByte(const AddonInfo& info, std::size_t i) {
    return reinterpret_cast<const std::uint8_t*>(&info)[i];
}

// Outcome of parsing one entry: the buffer when one was built, and whether the device is usable.
struct AddonParse {
    std::optional<AddonInfo> info;  // built once the value passed its kind's first test
    bool enabled = false;           // the device is served
};

// Parses a trimmed entry value (GBK) for a device of the given kind.
AddonParse ParseAddonEntry(std::int32_t areaKind, std::string_view value,
                           std::uint16_t addressBase);

// Reads and trims the entry "D%.4i" (device + 1) of "<reportPath>system.ini".
std::string ReadAddonEntry(IniStore& ini, const std::string& reportPath, std::uint16_t device);

}  // namespace dravensil
