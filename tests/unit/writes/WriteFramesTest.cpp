/*
 * Tests the write frame builders. BlockFieldsFor turns a device record's area kind, start address
 * and address base, plus o and n, into a function code, address and quantity. BuildBlockRequest
 * and BuildSinglePointRequest lay out station, fields, data and CRC in a caller's buffer, and
 * return the length, or 0 when the data or the buffer is out of bounds. Frames are checked against
 * an independent bitwise CRC and against fixed byte sequences, and crcOrder is shown to swap the
 * CRC bytes and, for order 1, the coil-on value.
 */
#include "writes/WriteFrames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace dravensil {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

DevDataStruct Device(std::int32_t areaKind, std::uint32_t startAddress,
                     std::uint16_t addressBase = 0) {
    DevDataStruct record;
    // Zeroes the whole record so that every field not set below is zero.
    std::memset(&record, 0, sizeof record);
    record.areaKind = areaKind;
    record.startAddress = startAddress;
    record.addressBase = addressBase;
    return record;
}

// Bitwise Modbus CRC, written apart from the table form the frames use.
std::uint16_t BitwiseCrc(const std::vector<std::uint8_t>& bytes) {
    // Reflected CRC-16 with start value 0xFFFF and polynomial 0xA001, one bit at a time, so the
    // frames' CRC is compared with a separate computation.
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

std::vector<std::uint8_t> WithModbusCrc(std::vector<std::uint8_t> bytes) {
    const std::uint16_t crc = BitwiseCrc(bytes);
    // Appends the low byte first; BuildBlockRequest with crcOrder 0 is expected to produce this
    // order.
    bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return bytes;
}

struct FieldsCase {
    std::int32_t areaKind;
    std::uint32_t startAddress;
    std::uint16_t addressBase;
    // In the first case, coil kind 0x1 with start 100, o 3 and n 1 gives address 100 + 3 × 8 = 124
    // and quantity 1 × 8 = 8.
    std::uint32_t o, n;
    std::uint8_t function;
    std::uint16_t address, quantity;
};

class BlockFieldsTest : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(BlockFieldsTest, AddressAndQuantityFollowTheAreaUnit) {
    const FieldsCase& c = GetParam();
    const auto fields = BlockFieldsFor(Device(c.areaKind, c.startAddress, c.addressBase), c.o, c.n);
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->function, c.function);
    EXPECT_EQ(fields->address, c.address);
    EXPECT_EQ(fields->quantity, c.quantity);
}

// Register cases divide by two: 1000 + 200 / 2 = 1100 with quantity 100, and the unaligned case
// rounds down to 50 + 1 / 2 = 50 with quantity 3 / 2 = 1. Four-byte registers give 20 + 8 / 4 =
// 22, and 0xFFFF + 4 / 2 = 0x10001 keeps only 0x0001.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BlockFieldsTest,
    ::testing::Values(
        FieldsCase{0x1, 100, 0, 3, 1, 15, 124, 8},          // one coil byte: 8 coils at +24
        FieldsCase{0x10000, 0, 0, 0, 200, 15, 0, 1600},     // a full chunk of coils
        FieldsCase{0x4, 1000, 0, 200, 200, 16, 1100, 100},  // second chunk of registers
        FieldsCase{0x4, 50, 0, 1, 3, 16, 50, 1},            // unaligned bytes
        FieldsCase{0x2000, 0, 1, 0, 2, 16, 0, 1},           // base 1 at address 0 stays 0
        FieldsCase{0x800, 10, 1, 4, 2, 16, 11, 1},          // base 1: one less
        FieldsCase{0x40000, 20, 0, 10, 4, 16, 30, 4},       // one-byte registers
        FieldsCase{0x800000, 20, 0, 8, 8, 16, 22, 2},       // four-byte registers
        FieldsCase{0x4, 0x12345, 0, 0, 2, 16, 0x2345, 1},   // low 16 bits of the start
        FieldsCase{0x4, 0xFFFF, 0, 4, 2, 16, 0x0001, 1}));  // address wraps to 16 bits

TEST(WriteFramesTest, KindsWithoutBlockRequestsHaveNoFields) {
    for (const std::int32_t kind : {0x2, 0x8, 0x10, 0x20, 0x40, 0x80, 0x200, 0x80000}) {
        // The kind test and the fields lookup must both refuse each kind, so the two stay in step.
        EXPECT_FALSE(IsBlockWriteArea(kind)) << kind;
        EXPECT_FALSE(BlockFieldsFor(Device(kind, 0), 0, 2).has_value()) << kind;
    }
}

TEST(WriteFramesTest, BlockRequestCarriesStationFieldsByteCountDataAndCrc) {
    std::array<std::uint8_t, 1050> out{};
    const std::array<std::uint8_t, 4> data{0x12, 0x34, 0xAB, 0xCD};
    // Station 0x0107 goes out as its low byte 0x07, and 7 header bytes + 4 data bytes + 2 CRC
    // bytes = 13.
    const std::size_t length = BuildBlockRequest(out, 0x0107, BlockFields{16, 0x0102, 2}, data, 0);
    const auto expected =
        WithModbusCrc({0x07, 0x10, 0x01, 0x02, 0x00, 0x02, 0x04, 0x12, 0x34, 0xAB, 0xCD});
    ASSERT_EQ(length, expected.size());
    EXPECT_THAT(std::vector(out.begin(), out.begin() + length), ElementsAreArray(expected));
}

TEST(WriteFramesTest, CrcOrderTwoSwapsTheCrcBytes) {
    std::array<std::uint8_t, 16> normal{};
    std::array<std::uint8_t, 16> swapped{};
    const std::array<std::uint8_t, 1> data{0x55};
    const BlockFields fields{15, 8, 8};
    // 7 header bytes + 1 data byte + 2 CRC bytes = 10, so bytes 8 and 9 hold the CRC.
    ASSERT_EQ(BuildBlockRequest(normal, 1, fields, data, 1), 10u);
    ASSERT_EQ(BuildBlockRequest(swapped, 1, fields, data, 2), 10u);
    EXPECT_EQ(normal[8], swapped[9]);
    EXPECT_EQ(normal[9], swapped[8]);
    // Without this check, equal CRC bytes would make the swap invisible.
    EXPECT_NE(normal[8], normal[9]);
}

TEST(WriteFramesTest, BlockRequestRefusesMoreThanTwoHundredBytesOrTooSmallABuffer) {
    std::array<std::uint8_t, 1050> out{};
    std::vector<std::uint8_t> data(201, 0x11);
    // 201 data bytes are refused outright; 200 bytes fit as 7 + 200 + 2 = 209, and a 208-byte
    // buffer is one byte short, so it also gets 0.
    EXPECT_EQ(BuildBlockRequest(out, 1, BlockFields{16, 0, 100}, data, 0), 0u);
    data.resize(200);
    EXPECT_EQ(BuildBlockRequest(out, 1, BlockFields{16, 0, 100}, data, 0), 209u);
    EXPECT_EQ(BuildBlockRequest(std::span(out.data(), 208), 1, BlockFields{16, 0, 100}, data, 0),
              0u);
}

TEST(WriteFramesTest, SinglePointRequestsMatchKnownFrames) {
    std::array<std::uint8_t, 8> out{};
    ASSERT_EQ(BuildSinglePointRequest(out, 0x11, 5, 0x00AC, CoilValueFor(true, 0), 0), 8u);
    EXPECT_THAT(out, ElementsAre(0x11, 0x05, 0x00, 0xAC, 0xFF, 0x00, 0x4E, 0x8B));
    // Station 0x0101 is written as its low byte, 0x01.
    ASSERT_EQ(BuildSinglePointRequest(out, 0x0101, 6, 0x0001, PointValue{0x00, 0x03}, 0), 8u);
    EXPECT_THAT(out, ElementsAre(0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x98, 0x0B));
    // Order 2 swaps only the CRC bytes, turning 0x98, 0x0B into 0x0B, 0x98.
    ASSERT_EQ(BuildSinglePointRequest(out, 1, 6, 0x0001, PointValue{0x00, 0x03}, 2), 8u);
    EXPECT_THAT(out, ElementsAre(0x01, 0x06, 0x00, 0x01, 0x00, 0x03, 0x0B, 0x98));
    // An 8-byte frame does not fit 7 bytes, so nothing is built and 0 is returned.
    EXPECT_EQ(BuildSinglePointRequest(std::span(out.data(), 7), 1, 6, 0, {0, 0}, 0), 0u);
}

TEST(WriteFramesTest, CoilValuesByCrcOrder) {
    struct Case {
        bool on;
        std::uint8_t crcOrder;
        std::uint8_t first, second;
    };
    for (const Case c :
         {Case{true, 0, 0xFF, 0x00}, Case{true, 1, 0x00, 0xFF}, Case{true, 2, 0xFF, 0x00},
          Case{false, 0, 0x00, 0x00}, Case{false, 1, 0x00, 0x00}, Case{false, 2, 0x00, 0x00}}) {
        const PointValue value = CoilValueFor(c.on, c.crcOrder);
        EXPECT_EQ(value.first, c.first) << c.on << " order " << int{c.crcOrder};
        EXPECT_EQ(value.second, c.second) << c.on << " order " << int{c.crcOrder};
    }
}

TEST(WriteFramesTest, RequestAddressNeverGoesBelowZero) {
    // 10 + 3 − 1 = 12 with base 1; at address 0 the base is not subtracted, so the result stays 0.
    EXPECT_EQ(RequestAddress(10, 3, 1), 12);
    EXPECT_EQ(RequestAddress(0, 0, 1), 0);
    EXPECT_EQ(RequestAddress(0x10000, 0, 1), 0);  // low 16 bits are 0
    EXPECT_EQ(RequestAddress(0, 5, 0), 5);
}

}  // namespace
}  // namespace dravensil
