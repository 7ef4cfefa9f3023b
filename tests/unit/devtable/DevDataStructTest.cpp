/*
 * Checks the byte layout of DevDataStruct and RecordBuffer by writing raw images byte by byte at
 * fixed offsets, copying them into the structs with memcpy and reading each field back. Multi-byte
 * values are written least significant byte first, so the expected values assume a little-endian
 * host. The last two cases check setFieldText and fieldText on fixed-width char fields.
 */
#include "devtable/DevDataStruct.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "devtable/RecordBuffer.h"

namespace dravensil {
namespace {

// Writes the bytes one after another from offset. operator[] does no bounds check, so offset plus
// the byte count must stay within N.
template <std::size_t N>
void put(std::array<std::uint8_t, N>& image, std::size_t offset,
         std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t b : bytes)
        image[offset++] = b;
}

TEST(DevDataStructLayout, FieldsReadFromAHandBuiltHostImage) {
    // Zero-filled, so gaps between fields and the bytes after each text are 0. The memcpy below
    // reads sizeof record bytes from this array, so the array must be at least that large.
    std::array<std::uint8_t, 184> image{};
    // The low byte comes first: 0xED + 0x03 * 256 = 0x03ED = 1005.
    put(image, 20, {0xED, 0x03});              // station 1005
    put(image, 24, {0x00, 0x00, 0x80, 0x00});  // areaKind 0x800000
    put(image, 28, {0x01, 0x00});              // addressBase 1
    put(image, 30, {0x03});                    // unitSelector 3
    put(image, 32, {0x78, 0x56, 0x34, 0x12});  // startAddress
    put(image, 36, {0xF4, 0x01});              // replyTimeout 500
    put(image, 38, {0x0A, 0x00});              // count 10
    put(image, 40, {0x03, 0x01, 0x2C, 0x01});  // mode 3, enabled 1, period 300
    put(image, 44, {'1', '2', ',', '3'});      // radioAddress
    // Each '\\' literal is one backslash, so these eight bytes match the escaped string
    // "\\\\.\\COM3" checked below.
    put(image, 134, {'\\', '\\', '.', '\\', 'C', 'O', 'M', '3'});
    // Low byte first: 0x0001C200 = 115200.
    put(image, 148, {0x00, 0xC2, 0x01, 0x00});  // baudRate 115200
    put(image, 152, {0x07});                    // dataBits
    // 0x3FC00000 is the IEEE-754 single-precision bit pattern of 1.5, so the exact float
    // comparison below holds.
    put(image, 156, {0x00, 0x00, 0xC0, 0x3F});  // stopBits 1.5f
    put(image, 160, {'E', 'V', 'E', 'N', '|', '1', '3', '0'});
    put(image, 170, {'1', '0'});    // delayText
    put(image, 179, {0x03, 0x94});  // failLimit 3, options 0x94

    DevDataStruct record;
    // Fills the struct from the raw image, as a block of host bytes would arrive.
    std::memcpy(&record, image.data(), sizeof record);

    EXPECT_EQ(record.station, 1005);
    EXPECT_EQ(record.areaKind, 0x800000);
    EXPECT_EQ(record.addressBase, 1);
    EXPECT_EQ(record.unitSelector, 3);
    EXPECT_EQ(record.startAddress, 0x12345678u);
    EXPECT_EQ(record.replyTimeout, 500);
    EXPECT_EQ(record.count, 10);
    EXPECT_EQ(record.mode, 3);
    EXPECT_EQ(record.enabled, 1);
    EXPECT_EQ(record.period, 300);
    EXPECT_EQ(fieldText(record.radioAddress), "12,3");
    EXPECT_EQ(fieldText(record.portPath), "\\\\.\\COM3");
    EXPECT_EQ(record.baudRate, 115200u);
    EXPECT_EQ(record.dataBits, 7);
    EXPECT_EQ(record.stopBits, 1.5f);
    EXPECT_EQ(fieldText(record.parity), "EVEN|130");
    EXPECT_EQ(fieldText(record.delayText), "10");
    EXPECT_EQ(record.failLimit, 3);
    EXPECT_EQ(record.options, 0x94);
}

TEST(RecordBufferLayout, TailFieldsReadFromAHandBuiltImage) {
    // 1024 data bytes followed by the 6 tail bytes.
    std::array<std::uint8_t, 1030> image{};
    // Marking the first and the last data byte shows that data spans exactly offsets 0 to 1023.
    image[0] = 0xAA;
    image[1023] = 0xBB;
    // Low byte first: 0x04,0x01 gives rangeStart 0x0104, 0x07,0x01 gives rangeEnd 0x0107, then
    // status 1 and request 2.
    put(image, 1024, {0x04, 0x01, 0x07, 0x01, 0x01, 0x02});

    RecordBuffer buffer;
    std::memcpy(&buffer, image.data(), sizeof buffer);

    EXPECT_EQ(buffer.data[0], 0xAA);
    EXPECT_EQ(buffer.data[1023], 0xBB);
    EXPECT_EQ(buffer.rangeStart, 0x0104);
    EXPECT_EQ(buffer.rangeEnd, 0x0107);
    EXPECT_EQ(buffer.status, 1);
    EXPECT_EQ(buffer.request, 2);
}

TEST(FieldText, StoresOnlyWhatFitsWithItsTerminator) {
    char field[9];
    // The 'x' filler shows which bytes setFieldText overwrites or zeroes.
    std::memset(field, 'x', sizeof field);
    ASSERT_TRUE(setFieldText(field, "12345678"));
    EXPECT_EQ(fieldText(field), "12345678");
    EXPECT_EQ(field[8], '\0');

    // Nine characters would need ten bytes with the terminator, so the text is refused.
    EXPECT_FALSE(setFieldText(field, "123456789"));
    EXPECT_EQ(fieldText(field), "12345678") << "a refused text leaves the field unchanged";

    // A shorter text zero-fills the rest of the field, as the loop below checks byte by byte.
    ASSERT_TRUE(setFieldText(field, "7"));
    for (std::size_t i = 1; i < sizeof field; ++i)
        EXPECT_EQ(field[i], '\0') << i;
}

TEST(FieldText, UnterminatedFieldReadsItsWholeWidth) {
    // With no terminator, fieldText stops at the field's width and reads no further.
    char field[4] = {'C', 'O', 'M', '9'};
    EXPECT_EQ(fieldText(field), "COM9");
}

}  // namespace
}  // namespace dravensil
