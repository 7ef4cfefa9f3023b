/*
 * Tests the pure planning and framing helpers behind a standard read, calling each one directly
 * with no port. PlanBlock turns a device record, a count k of units already covered by earlier
 * blocks and a count n of units in this block into the request to send (function, address,
 * quantity). It also returns the layout of the reply: expected byte count, where the data go, how
 * many bytes are placed, and whether bits are unpacked. BlockSize maps the unit selector to units
 * per request. BuildReadRequest, HeaderMatches and ReplyCrcMatches build and check frames under a
 * byte-order flag.
 */
#include <gtest/gtest.h>

#include <vector>

#include "devtable/DevDataStruct.h"
#include "reads/StandardReadFrames.h"
#include "serial/Frame.h"

namespace dravensil {
namespace {

// Gives a zeroed record with only kind, selector, start address and address base set, so each case
// changes just what it names.
DevDataStruct Area(std::int32_t kind, std::uint8_t selector, std::uint32_t start = 100,
                   std::uint16_t base = 0) {
    DevDataStruct rec{};
    rec.areaKind = kind;
    rec.unitSelector = selector;
    rec.startAddress = start;
    rec.addressBase = base;
    return rec;
}

// One table row: the inputs kind, selector, k and n, then every field PlanBlock must return, in
// the order the loop checks them.
struct PlanCase {
    std::int32_t kind;
    std::uint8_t selector;
    std::uint32_t k, n;
    std::uint8_t function;
    std::uint16_t address, quantity;
    std::uint32_t expected, offset, placed;
    bool unpack;
};

// The second block (k) of each kind from start address 100: function, address, quantity,
// expected byte count and where the data go.
TEST(PlanBlockTest, EveryStandardKindMapsToItsRequestAndLayout) {
    // Example row: kind 0x4 with selector 2, k 125, n 10 asks function 3 at 100+125=225 for 10
    // units, expects 20 bytes and places 20 bytes at offset 125*2=250.
    const std::vector<PlanCase> cases = {
        {0x1, 1, 250, 3, 1, 100 + 8 * 250, 24, 3, 250, 3, false},
        {0x1, 2, 125, 3, 1, 100 + 16 * 125, 48, 6, 250, 6, false},
        {0x2, 1, 250, 3, 2, 100 + 8 * 250, 24, 3, 250, 3, false},
        {0x4, 2, 125, 10, 3, 225, 10, 20, 250, 20, false},
        {0x4, 1, 250, 10, 3, 350, 10, 20, 250, 20, false},
        {0x8, 3, 60, 10, 4, 160, 10, 20, 120, 20, false},
        {0x10, 2, 125, 50, 1, 225, 50, 7, 125, 50, true},
        {0x20, 1, 250, 9, 2, 350, 9, 2, 250, 9, true},
        {0x40, 2, 125, 4, 3, 225, 4, 8, 250, 8, false},
        {0x100, 2, 125, 2, 1, 100 + 16 * 125, 32, 4, 250, 4, false},
        {0x200, 1, 250, 2, 2, 100 + 8 * 250, 16, 2, 250, 2, false},
        {0x400, 2, 125, 4, 4, 225, 4, 8, 250, 8, false},
        {0x800, 2, 125, 4, 3, 225, 4, 8, 250, 8, false},
        {0x1000, 2, 125, 2, 1, 100 + 16 * 125, 32, 4, 250, 4, false},
        {0x2000, 2, 125, 4, 3, 225, 4, 8, 250, 8, false},
        {0x4000, 1, 250, 2, 2, 100 + 16 * 250, 32, 4, 250, 4, false},
        {0x8000, 2, 125, 4, 4, 225, 4, 8, 250, 8, false},
        {0x10000, 2, 125, 2, 1, 100 + 16 * 125, 32, 4, 250, 4, false},
        {0x20000, 2, 125, 4, 3, 225, 4, 8, 250, 8, false},
        {0x40000, 2, 125, 6, 3, 225, 6, 6, 250, 6, false},
        {0x800000, 2, 125, 6, 3, 225, 6, 24, 250, 24, false},
    };
    // The trace names the kind in hex and the selector, so a failing row can be found; every kind
    // listed must also pass IsStandardKind.
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "kind 0x" << std::hex << c.kind << " selector " << int{c.selector});
        const auto plan = PlanBlock(Area(c.kind, c.selector), c.k, c.n);
        ASSERT_TRUE(plan.has_value());
        EXPECT_EQ(plan->function, c.function);
        EXPECT_EQ(plan->address, c.address);
        EXPECT_EQ(plan->quantity, c.quantity);
        EXPECT_EQ(plan->expected, c.expected);
        EXPECT_EQ(plan->dataOffset, c.offset);
        EXPECT_EQ(plan->placed, c.placed);
        EXPECT_EQ(plan->unpackBits, c.unpack);
        EXPECT_TRUE(IsStandardKind(c.kind));
    }
}

// Start 100 with base 1 asks 99; start 0 with base 1 stays at 0 instead of wrapping round.
TEST(PlanBlockTest, AddressBaseOneAsksOneLessButNeverBelowZero) {
    EXPECT_EQ(PlanBlock(Area(0x4, 2, 100, 1), 0, 4)->address, 99);
    EXPECT_EQ(PlanBlock(Area(0x4, 2, 0, 1), 0, 4)->address, 0);
    EXPECT_EQ(PlanBlock(Area(0x4, 2, 0, 0), 0, 4)->address, 0);
}

// Refusal is an empty optional, so EXPECT_FALSE tests has_value.
TEST(PlanBlockTest, UndefinedRequestsAreRefused) {
    EXPECT_FALSE(PlanBlock(Area(0x1, 3), 0, 4));  // packed bits have no 4-byte unit
    EXPECT_FALSE(PlanBlock(Area(0x200, 3), 0, 4));
    EXPECT_FALSE(PlanBlock(Area(0x4, 0), 0, 4));  // no block size
    EXPECT_FALSE(PlanBlock(Area(0x4, 4), 0, 4));
    EXPECT_FALSE(PlanBlock(Area(0x3, 2), 0, 4));      // not one bit value
    EXPECT_FALSE(PlanBlock(Area(0x80, 2), 0, 4));     // self-defined type
    EXPECT_FALSE(PlanBlock(Area(0x80000, 2), 0, 4));  // add-on kind
    EXPECT_FALSE(IsStandardKind(0x80));
    EXPECT_FALSE(IsStandardKind(0x400000));
}

// Only selectors 1, 2 and 3 give a size; any other gives 0, which PlanBlock refuses, as selector 0
// and 4 show above.
TEST(BlockSizeTest, SelectorGivesUnitsPerRequest) {
    EXPECT_EQ(BlockSize(1), 250u);
    EXPECT_EQ(BlockSize(2), 125u);
    EXPECT_EQ(BlockSize(3), 60u);
    EXPECT_EQ(BlockSize(0), 0u);
    EXPECT_EQ(BlockSize(7), 0u);
}

// Orders 0 and 1 give the same frame and order 2 swaps only the two CRC bytes; the first six bytes
// do not depend on the order.
TEST(BuildReadRequestTest, CrcFollowsTheDeviceByteOrder) {
    BlockPlan plan{};
    plan.function = 3;
    plan.address = 0;
    plan.quantity = 10;
    using Frame = std::array<std::uint8_t, kReadRequestSize>;
    EXPECT_EQ(BuildReadRequest(1, plan, 0),
              (Frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
    EXPECT_EQ(BuildReadRequest(1, plan, 1),
              (Frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
    EXPECT_EQ(BuildReadRequest(1, plan, 2),
              (Frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xCD, 0xC5}));
    // A station above 255 goes out as its low byte.
    EXPECT_EQ(BuildReadRequest(0x12C, plan, 0)[0], 0x2C);
}

// The station is compared in full, so 0x12C fails against the header byte 0x2C even though
// BuildReadRequest sends 0x12C as 0x2C.
TEST(HeaderMatchesTest, StationIsComparedWhole) {
    BlockPlan plan{};
    plan.function = 3;
    plan.expected = 8;
    const std::uint8_t header[] = {0x2C, 0x03, 0x08};
    EXPECT_TRUE(HeaderMatches(header, 0x2C, plan));
    EXPECT_FALSE(HeaderMatches(header, 0x12C, plan));
    plan.expected = 0x108;  // a byte count above 255 never matches the one-byte field
    EXPECT_FALSE(HeaderMatches(header, 0x2C, plan));
}

// The CRC is computed with order 2 and appended high byte first, so the check passes with order 2
// and fails with order 0.
TEST(ReplyCrcMatchesTest, ChecksInEitherOrder) {
    std::vector<std::uint8_t> reply = {0x01, 0x03, 0x02, 0x00, 0x2A};
    const std::uint16_t crc = Crc16(reply.data(), 5, 2);
    reply.push_back(static_cast<std::uint8_t>(crc >> 8));
    reply.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    EXPECT_TRUE(ReplyCrcMatches(reply.data(), 2, 2));
    EXPECT_FALSE(ReplyCrcMatches(reply.data(), 2, 0));
}

}  // namespace
}  // namespace dravensil
