#pragma once
// A self-defined device type: up to 100 entries, each one Modbus read of its own (station,
// area, format, start, count, period), loaded from the device's type file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/FileStore.h"

namespace dravensil {

inline constexpr std::size_t kSelfTypeEntries = 100;
// Type files above this size are refused unread: 100 entries with names of the longest
// two-byte-prefixed length stay well below it.
inline constexpr std::size_t kMaxSelfTypeFileBytes = 8u * 1024u * 1024u;

struct SelfTypeEntry {
    std::uint8_t entryUsed = 0;       // non-zero for an entry in use; the list ends at the first 0
    std::string entryName;            // GBK name of the entry; not used by the driver
    std::uint8_t entryStation = 0;    // station the entry's requests go to
    std::uint8_t entryArea = 0;       // area code 0..6 (function 1, 2, 3, 4, 1, 2, 3)
    std::uint8_t entryFormat = 0;     // element size: 1 = 1 byte, 2 = 2 bytes, 3 = 4 bytes
    std::uint8_t entryWriteCode = 0;  // write behaviour of the entry
    std::uint16_t entryStart = 0;     // first Modbus address
    std::uint16_t entryCount = 0;     // number of elements
    std::uint8_t entryPeriod = 1;     // read on every entryPeriod-th visit; 0 and 1 every visit
    std::uint8_t entryCounter = 100;  // run time: visits counted towards entryPeriod
};

class CKsSelfTypeDoc {
public:
    std::uint16_t version = 0;                              // file version; >= 101 has periods
    std::string driverName;                                 // driver the file is made for (GBK)
    std::array<SelfTypeEntry, kSelfTypeEntries> entries{};  // the 100 entries in file order
};

// Parses a type file's bytes; nullopt when they end before the 100th entry is complete or a text
// claims more bytes than remain. Nothing is read past the end and no claimed length is allocated
// before it is known to be present.
std::optional<CKsSelfTypeDoc> ParseSelfTypeFile(std::span<const std::uint8_t> bytes);

// Serialises a type document in the same layout (for the type-file tool and tests).
std::vector<std::uint8_t> SerializeSelfTypeFile(const CKsSelfTypeDoc& doc);

// "<reportPath>MyFile/SelfType.%.3i" (device + 1 below 1000) or ".%.4i".
std::string SelfTypeFileName(const std::string& reportPath, std::uint16_t device);

// Bytes an entry's block takes in the data area: C, 2C or 4C by format, 0 for other formats.
std::size_t SelfTypeBlockSize(const SelfTypeEntry& entry);

// Loads the type of device d: nullptr when the file is missing, unreadable, truncated, too large
// or made for another driver (name compared exactly).
std::shared_ptr<CKsSelfTypeDoc> LoadSelfType(FileStore& files, const std::string& reportPath,
                                             std::uint16_t device);

}  // namespace dravensil
