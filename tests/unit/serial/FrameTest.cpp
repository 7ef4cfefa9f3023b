/*
 * Checks the framing helpers. radioPrefix turns a radio address text into a two-byte prefix, Crc16
 * is compared in its byte orders against a bit-by-bit reference, and SendFrame writes prefix plus
 * frame to a port. The SendFrame tests run on a ScriptedSerialPort driven by a VirtualClock, and
 * read back what reached the line through writes() and lastWrite().
 */
#include "serial/Frame.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fakes/ScriptedSerialPort.h"
#include "fakes/VirtualClock.h"

namespace dravensil {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The Modbus CRC computed bit by bit, independent of the table form under test.
std::uint16_t bitwiseCrc(const Bytes& bytes) {
    // Reflected polynomial 0xA001 with the register started at 0xFFFF; the result keeps the CRC's
    // low byte in its low half.
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<std::uint16_t>(crc >> 1);
        }
    }
    return crc;
}

std::uint16_t crcOf(const Bytes& bytes, std::uint8_t order) {
    return Crc16(bytes.data(), static_cast<std::uint16_t>(bytes.size()), order);
}

const Bytes kReadRequest = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};

struct PrefixCase {
    const char* radioAddress;
    std::uint8_t address;
    std::uint8_t marker;
};

TEST(RadioPrefix, NumberBeforeCommaAndMarkerForCommaAfterFirstCharacter) {
    // The address is the number before any comma, cut to one byte: 300 gives 0x2C and -1 gives
    // 0xFF. Text without a leading number gives 0. The marker is 0xAA when a comma follows a first
    // character, so ",12" and "," leave it 0.
    const PrefixCase cases[] = {
        {"12", 0x0C, 0x00},  {"12,3", 0x0C, 0xAA},  {",12", 0x00, 0x00}, {"300", 0x2C, 0x00},
        {"", 0x00, 0x00},    {" 7,x", 0x07, 0xAA},  {"-1", 0xFF, 0x00},  {"5a,", 0x05, 0xAA},
        {"abc", 0x00, 0x00}, {"1,2,3", 0x01, 0xAA}, {",", 0x00, 0x00},
    };
    for (const auto& c : cases) {
        const RadioPrefix prefix = radioPrefix(c.radioAddress);
        EXPECT_EQ(prefix.address, c.address) << '"' << c.radioAddress << '"';
        EXPECT_EQ(prefix.marker, c.marker) << '"' << c.radioAddress << '"';
    }
}

TEST(Crc16, ModbusReadRequestInBothByteOrders) {
    // Orders 0, 1 and 7 return the swapped form 0xC5CD, whose high byte is the one sent first;
    // order 2 returns the register as computed.
    EXPECT_EQ(crcOf(kReadRequest, 0), 0xC5CD);
    EXPECT_EQ(crcOf(kReadRequest, 1), 0xC5CD);
    EXPECT_EQ(crcOf(kReadRequest, 2), 0xCDC5);
    EXPECT_EQ(crcOf(kReadRequest, 7), 0xC5CD);
}

TEST(Crc16, TableFormMatchesBitwiseFormOnRandomFrames) {
    std::mt19937 random(20260313);
    std::uniform_int_distribution<int> length(0, 300);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int frame = 0; frame < 500; ++frame) {
        Bytes bytes(static_cast<std::size_t>(length(random)));
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(byte(random));
        }
        const std::uint16_t c = bitwiseCrc(bytes);
        // Swapping the reference's two bytes gives the form that orders 0 and 1 return.
        const auto modbusOrder = static_cast<std::uint16_t>((c & 0xFF) << 8 | c >> 8);
        ASSERT_EQ(crcOf(bytes, 0), modbusOrder) << "frame " << frame;
        ASSERT_EQ(crcOf(bytes, 1), modbusOrder) << "frame " << frame;
        ASSERT_EQ(crcOf(bytes, 2), c) << "frame " << frame;
    }
}

TEST(Crc16, FrameWithItsCrcAppendedChecksToZero) {
    Bytes frame = kReadRequest;
    const std::uint16_t crc = crcOf(frame, 0);
    // Sending the high byte of the order-0 value first puts the CRC's low byte first. The
    // reference CRC over frame plus CRC then comes to 0.
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    EXPECT_EQ(bitwiseCrc(frame), 0);
}

class SendFrameTest : public ::testing::Test {
protected:
    VirtualClock clock;
    ScriptedSerialPort port{clock};
};

TEST_F(SendFrameTest, EightByteFrameGoesOutAsTenBytesBehindThePrefix) {
    const Bytes frame = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
    std::size_t written = 99;
    // The prefix for "12,3" is 0x0C 0xAA, and written counts those two bytes with the eight of the
    // frame.
    EXPECT_TRUE(SendFrame("12,3", port, frame.data(), frame.size(), written));
    EXPECT_EQ(written, 10U);
    const Bytes expected = {0x0C, 0xAA, 0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
    ASSERT_EQ(port.writes().size(), 1U);
    EXPECT_EQ(port.lastWrite(), expected);
}

TEST_F(SendFrameTest, LongestFrameFitsAndLongerOneIsRefusedUnwritten) {
    // 1998 bytes plus the two-byte prefix reach the 2000-byte limit. One byte more is refused
    // before anything is written, so writes() still holds only the first frame.
    const Bytes longest(1998, 0x55);
    std::size_t written = 0;
    EXPECT_TRUE(SendFrame("1", port, longest.data(), longest.size(), written));
    EXPECT_EQ(written, 2000U);

    const Bytes tooLong(1999, 0x55);
    EXPECT_FALSE(SendFrame("1", port, tooLong.data(), tooLong.size(), written));
    EXPECT_EQ(written, 0U);
    EXPECT_EQ(port.writes().size(), 1U);
}

TEST_F(SendFrameTest, WriteThatPutsNothingOnTheLineReportsZeroWritten) {
    const Bytes frame = kReadRequest;
    std::size_t written = 99;
    // A refused write still returns true but reports nothing written; a vanished port returns
    // false.
    port.refuseWrites();
    EXPECT_TRUE(SendFrame("1", port, frame.data(), frame.size(), written));
    EXPECT_EQ(written, 0U);

    port.vanish();
    written = 99;
    EXPECT_FALSE(SendFrame("1", port, frame.data(), frame.size(), written));
    EXPECT_EQ(written, 0U);
}

}  // namespace
}  // namespace dravensil
