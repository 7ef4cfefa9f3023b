/*
 * Reads and writes the self-defined type file, a little-endian archive. It holds a 16-bit version
 * and the driver name, then exactly 100 entries of fixed fields, with a period byte from version
 * 101 on. ArchiveReader checks each read against the bytes left and reports failure instead of
 * reading on, and ParseSelfTypeFile turns that failure into nullopt. putU16 and putText write the
 * same encodings back. LoadSelfType chains the file name, the size-capped read, the parse and the
 * driver-name check.
 */
#include "config/SelfTypeDoc.h"

#include <cstdio>

namespace dravensil {
namespace {

// Reads the archive's little-endian integers and length-prefixed texts from a byte span, never
// past its end.
class ArchiveReader {
public:
    explicit ArchiveReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool u8(std::uint8_t& out) {
        if (remaining() < 1)
            return false;
        out = bytes_[pos_++];
        return true;
    }
    bool u16(std::uint16_t& out) {
        if (remaining() < 2)
            return false;
        // Low byte first, so the bytes 0x65 0x00 give version 101.
        out = static_cast<std::uint16_t>(bytes_[pos_] | bytes_[pos_ + 1] << 8);
        pos_ += 2;
        return true;
    }
    bool u32(std::uint32_t& out) {
        if (remaining() < 4)
            return false;
        out = static_cast<std::uint32_t>(bytes_[pos_]) |
              static_cast<std::uint32_t>(bytes_[pos_ + 1]) << 8 |
              static_cast<std::uint32_t>(bytes_[pos_ + 2]) << 16 |
              static_cast<std::uint32_t>(bytes_[pos_ + 3]) << 24;
        pos_ += 4;
        return true;
    }
    // 1-byte length; 0xFF + 16-bit length; 0xFF 0xFFFF + 32-bit length.
    bool text(std::string& out) {
        std::uint8_t shortLength = 0;
        if (!u8(shortLength))
            return false;
        std::size_t length = shortLength;
        // Each 0xFF escape widens the length field: 0xFF 0x2C 0x01 announces 300 bytes.
        if (shortLength == 0xFF) {
            std::uint16_t midLength = 0;
            if (!u16(midLength))
                return false;
            length = midLength;
            if (midLength == 0xFFFF) {
                std::uint32_t longLength = 0;
                if (!u32(longLength))
                    return false;
                length = longLength;
            }
        }
        // The claimed length is checked against the bytes present before any copy, so a 4 GB claim
        // in a short file fails without allocating.
        if (length > remaining())
            return false;
        out.assign(reinterpret_cast<const char*>(bytes_.data() + pos_), length);
        pos_ += length;
        return true;
    }

private:
    std::size_t remaining() const { return bytes_.size() - pos_; }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putText(std::vector<std::uint8_t>& out, const std::string& text) {
    const std::size_t n = text.size();
    // Picks the shortest form that avoids the escape value in each field, so a 255-byte text takes
    // the 16-bit form 0xFF 0xFF 0x00.
    if (n < 0xFF) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 0xFFFF) {
        out.push_back(0xFF);
        putU16(out, static_cast<std::uint16_t>(n));
    } else {
        out.push_back(0xFF);
        putU16(out, 0xFFFF);
        const auto n32 = static_cast<std::uint32_t>(n);
        // Writes the 32-bit length low byte first, matching ArchiveReader::u32.
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<std::uint8_t>((n32 >> shift) & 0xFF));
        }
    }
    out.insert(out.end(), text.begin(), text.end());
}

// Files of this version or later carry a period byte per entry; parsing and serialising both test
// it, so a document written here reads back with the same layout.
constexpr std::uint16_t kFirstVersionWithPeriod = 101;

}  // namespace

std::size_t SelfTypeBlockSize(const SelfTypeEntry& entry) {
    switch (entry.entryFormat) {
        case 1:
            // Formats 1, 2 and 3 mean elements of 1, 2 and 4 bytes, so 10 elements of format 3
            // take 40 bytes. The unsigned product cannot overflow for a 16-bit count.
            return entry.entryCount;
        case 2:
            return 2u * entry.entryCount;
        case 3:
            return 4u * entry.entryCount;
        default:
            return 0;
    }
}

std::optional<CKsSelfTypeDoc> ParseSelfTypeFile(std::span<const std::uint8_t> bytes) {
    ArchiveReader in(bytes);
    CKsSelfTypeDoc doc;
    // The version is read first because it decides whether each entry has a period byte.
    if (!in.u16(doc.version) || !in.text(doc.driverName))
        return std::nullopt;
    // All 100 entries must be present; bytes after the 100th are ignored.
    for (SelfTypeEntry& e : doc.entries) {
        if (!in.u8(e.entryUsed) || !in.text(e.entryName) || !in.u8(e.entryStation) ||
            !in.u8(e.entryArea) || !in.u8(e.entryFormat) || !in.u8(e.entryWriteCode) ||
            !in.u16(e.entryStart) || !in.u16(e.entryCount)) {
            return std::nullopt;
        }
        // Files older than version 101 are read on every visit.
        e.entryPeriod = 1;
        if (doc.version >= kFirstVersionWithPeriod && !in.u8(e.entryPeriod))
            return std::nullopt;
        // The run-time counter is not stored in the file and starts at 100 on each parse.
        e.entryCounter = 100;
    }
    return doc;
}

std::vector<std::uint8_t> SerializeSelfTypeFile(const CKsSelfTypeDoc& doc) {
    std::vector<std::uint8_t> out;
    putU16(out, doc.version);
    putText(out, doc.driverName);
    for (const SelfTypeEntry& e : doc.entries) {
        out.push_back(e.entryUsed);
        putText(out, e.entryName);
        out.push_back(e.entryStation);
        out.push_back(e.entryArea);
        out.push_back(e.entryFormat);
        out.push_back(e.entryWriteCode);
        putU16(out, e.entryStart);
        putU16(out, e.entryCount);
        if (doc.version >= kFirstVersionWithPeriod)
            out.push_back(e.entryPeriod);
    }
    return out;
}

std::string SelfTypeFileName(const std::string& reportPath, std::uint16_t device) {
    char name[32];
    const int number = device + 1;
    // Device 0 gives SelfType.001, device 998 gives SelfType.999 and device 999 gives
    // SelfType.1000.
    std::snprintf(name, sizeof name, number < 1000 ? "SelfType.%.3i" : "SelfType.%.4i", number);
    return reportPath + "MyFile/" + name;
}

std::shared_ptr<CKsSelfTypeDoc> LoadSelfType(FileStore& files, const std::string& reportPath,
                                             std::uint16_t device) {
    // The size cap is passed to the read; a read that yields no bytes makes the load return
    // nullptr.
    const auto bytes = files.readFile(SelfTypeFileName(reportPath, device), kMaxSelfTypeFileBytes);
    if (!bytes)
        return nullptr;
    auto doc = ParseSelfTypeFile(*bytes);
    // The exact name "Dravensil" is required, so a file made for another driver parses but is not
    // used.
    if (!doc || doc->driverName != "Dravensil")
        return nullptr;
    return std::make_shared<CKsSelfTypeDoc>(std::move(*doc));
}

}  // namespace dravensil
