/*
 * Checks the helpers that turn a requested start and end byte into a write range, widen it to
 * whole units picked by a selector, test it against the 1024-byte data area, size a whole area,
 * and decide on a write mask and on single-coil mode. Cases with many inputs are run from
 * parameter tables, one test per row.
 */
#include "writes/WriteRange.h"

#include <gtest/gtest.h>

#include <array>

#include "devtable/RecordBuffer.h"

namespace dravensil {
namespace {

// The length is end - start + 1 taken in 16 bits: (3,4) gives 2, (5,4) gives 0, and (5,2) gives 2
// - 5 + 1 = -2, which wraps to 65534.
TEST(WriteRangeTest, RequestedLengthWrapsLikeSixteenBitArithmetic) {
    EXPECT_EQ(RequestedRange(3, 4).rangeLength, 2);
    EXPECT_EQ(RequestedRange(7, 7).rangeLength, 1);
    EXPECT_EQ(RequestedRange(5, 4).rangeLength, 0);      // ends one byte before it starts
    EXPECT_EQ(RequestedRange(5, 2).rangeLength, 65534);  // ends further below: wraps large
}

// One row: the selector, the requested bounds, and the bounds expected after widening.
struct AlignCase {
    std::uint8_t unitSelector;
    std::uint16_t start, end;
    std::uint16_t alignedStart, alignedEnd;
};

class AlignRangeTest : public ::testing::TestWithParam<AlignCase> {};

TEST_P(AlignRangeTest, WidensToWholeUnits) {
    const AlignCase& c = GetParam();
    WriteRange range = RequestedRange(c.start, c.end);
    AlignRange(range, c.unitSelector);
    EXPECT_EQ(range.rangeStart, c.alignedStart);
    EXPECT_EQ(range.rangeEnd, c.alignedEnd);
    // The length must be recomputed from the widened bounds, not kept from the request.
    EXPECT_EQ(range.rangeLength, c.alignedEnd - c.alignedStart + 1);
}

// Selector 2 rounds out to byte pairs, so (3,4) becomes (2,5); selector 3 to groups of four, so
// (3,4) touches the groups 0..3 and 4..7 and becomes (0,7); selectors 1 and 9 leave the range as
// asked.
INSTANTIATE_TEST_SUITE_P(Selectors, AlignRangeTest,
                         ::testing::Values(AlignCase{2, 3, 4, 2, 5},  // odd start and end
                                           AlignCase{2, 2, 3, 2, 3},  // already whole
                                           AlignCase{2, 4, 4, 4, 5},  // even start, odd length
                                           AlignCase{3, 5, 6, 4, 7}, AlignCase{3, 9, 9, 8, 11},
                                           AlignCase{3, 3, 4, 0, 7},    // straddles two units
                                           AlignCase{1, 3, 4, 3, 4},    // bytes: as asked
                                           AlignCase{9, 3, 4, 3, 4}));  // unknown: as asked

// 1021..1022 under selector 3 widens to 1020..1023, the last group of four, so widening at the top
// still ends on the last byte.
TEST(WriteRangeTest, AlignedRangeNeverLeavesTheDataArea) {
    WriteRange range = RequestedRange(1021, 1022);
    AlignRange(range, 3);
    EXPECT_EQ(range.rangeStart, 1020);
    EXPECT_EQ(range.rangeEnd, 1023);
    EXPECT_TRUE(RangeInsideDataArea(range, 0x800000));
}

// With kind 0x4, any byte up to 1023 is accepted; an end of 1024, the wrapped length 65534, or a
// start of 65535 is refused.
TEST(WriteRangeTest, RangeInsideDataAreaRefusesAnythingPastTheLastByte) {
    EXPECT_TRUE(RangeInsideDataArea(RequestedRange(0, 1023), 0x4));
    EXPECT_TRUE(RangeInsideDataArea(RequestedRange(1023, 1023), 0x4));
    EXPECT_FALSE(RangeInsideDataArea(RequestedRange(1020, 1024), 0x4));
    EXPECT_FALSE(RangeInsideDataArea(RequestedRange(5, 2), 0x4));      // wrapped length
    EXPECT_FALSE(RangeInsideDataArea(RequestedRange(65535, 1), 0x4));  // start outside
    EXPECT_FALSE(RangeInsideDataArea(RequestedRange(2000, 2001), 0x1));
}

// Under kind 0x40 a lone register at 1023 is refused while 1022 is accepted, so the register
// reaches one byte further; under 0x10 the same range at 1023 fits.
TEST(WriteRangeTest, SingleRegisterRangeCountsTheByteItsLastRegisterTakes) {
    EXPECT_TRUE(RangeInsideDataArea(RequestedRange(1022, 1022), 0x40));
    EXPECT_FALSE(RangeInsideDataArea(RequestedRange(1023, 1023), 0x40));
    EXPECT_TRUE(RangeInsideDataArea(RequestedRange(1023, 1023), 0x10));
}

// Units take 1, 2 or 4 bytes for selectors 1, 2 and 3; the result is wider than 16 bits, as 32768
// * 2 = 65536 shows, and any other selector gives no value.
TEST(WriteRangeTest, WholeAreaLengthCountsUnitBytesWithoutWrapping) {
    EXPECT_EQ(WholeAreaLength(10, 1), 10u);
    EXPECT_EQ(WholeAreaLength(10, 2), 20u);
    EXPECT_EQ(WholeAreaLength(10, 3), 40u);
    EXPECT_EQ(WholeAreaLength(0, 2), 0u);
    EXPECT_EQ(WholeAreaLength(32768, 2), 65536u);  // would wrap to 0 in 16 bits
    EXPECT_FALSE(WholeAreaLength(10, 0).has_value());
    EXPECT_FALSE(WholeAreaLength(10, 4).has_value());
}

// For the four packed-coil kinds, a mask is needed for one byte under selector 1 and two bytes
// under selector 3, not for three bytes or selector 2; the other kinds never need one in these
// cases.
TEST(WriteRangeTest, WriteMaskIsReadOnlyForShortRequestsOnPackedCoils) {
    const WriteRange one = RequestedRange(4, 4);
    const WriteRange two = RequestedRange(4, 5);
    const WriteRange three = RequestedRange(4, 6);
    for (const std::int32_t kind : {0x1, 0x100, 0x1000, 0x10000}) {
        EXPECT_TRUE(NeedsWriteMask(kind, 1, one)) << kind;
        EXPECT_TRUE(NeedsWriteMask(kind, 3, two)) << kind;
        EXPECT_FALSE(NeedsWriteMask(kind, 1, three)) << kind;
        EXPECT_FALSE(NeedsWriteMask(kind, 2, one)) << kind;
    }
    for (const std::int32_t kind : {0x4, 0x10, 0x40, 0x200}) {
        EXPECT_FALSE(NeedsWriteMask(kind, 1, one)) << kind;
    }
}

struct MaskCase {
    std::uint16_t start, end;
    std::uint8_t maskFirst, maskSecond;
    bool singleCoil;
};

class SingleCoilModeTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(SingleCoilModeTest, FollowsTheMaskOfTheNamedBytes) {
    const MaskCase& c = GetParam();
    // The mask starts all zero, so only the two bytes set below can differ.
    std::array<std::uint8_t, kDataAreaSize> mask{};
    mask[c.start] = c.maskFirst;
    mask[c.start + 1u] = c.maskSecond;
    EXPECT_EQ(SingleCoilModeFromMask(mask, RequestedRange(c.start, c.end)), c.singleCoil);
}

// A 0xFF byte inside the range turns single-coil mode off; in the one-byte case the 0xFF at start
// + 1 lies outside the range and is ignored. The 1022 row puts its second byte on the last index
// of the array.
INSTANTIATE_TEST_SUITE_P(
    Masks, SingleCoilModeTest,
    ::testing::Values(MaskCase{3, 3, 0xFF, 0x00, false}, MaskCase{3, 3, 0x05, 0xFF, true},
                      MaskCase{3, 4, 0x01, 0x02, true}, MaskCase{3, 4, 0xFF, 0x02, false},
                      MaskCase{3, 4, 0x01, 0xFF, false}, MaskCase{1022, 1023, 0x00, 0x80, true}));

}  // namespace
}  // namespace dravensil
