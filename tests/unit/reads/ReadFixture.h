#pragma once
// The write tests' one-device port context, plus Modbus reply builders for the extended reads
// (their replies carry no radio prefix).
#include <vector>

#include "config/AddonInfo.h"
#include "serial/Frame.h"
#include "unit/writes/WriteFixture.h"

namespace dravensil::readtest {

using writetest::kDev;
using writetest::WriteFixture;

// station, function, then body, then the CRC in the given order.
inline std::vector<std::uint8_t> Framed(std::vector<std::uint8_t> bytes,
                                        std::uint8_t crcOrder = 0) {
    const std::uint16_t crc =
        Crc16(bytes.data(), static_cast<std::uint16_t>(bytes.size()), crcOrder);
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return bytes;
}

// The Modbus request of a write (radio prefix removed).
inline std::vector<std::uint8_t> Unprefixed(const std::vector<std::uint8_t>& written) {
    return written.size() > 2 ? std::vector<std::uint8_t>(written.begin() + 2, written.end())
                              : std::vector<std::uint8_t>{};
}

class ReadFixture : public WriteFixture {
protected:
    void ServeAddon(const DevDataStruct& record, const AddonParse& parse) {
        ASSERT_TRUE(parse.enabled);
        ctx.link.port.reset();  // a device served again opens the line anew
        Serve(record);
        ctx.dev(kDev).addonInfo = std::make_shared<AddonInfo>(*parse.info);
    }
    const std::uint8_t* Data() { return ctx.table->recordBuffer.data; }
};

}  // namespace dravensil::readtest
