/*
 * Pins down the AreaKinds table: 24 single-bit kinds from 0x1 to 0x800000 in ascending order. For
 * each kind it fixes the read dialogue, the function code and layout, the write form, the block
 * unit, the coil storage, the configuration source and any forced address base. kExpected lists
 * the rows in the order the table must hold them, and ForcedBaseByRange states the base rule by
 * kind range. The tests compare every field, check that FindAreaKind points into the same table
 * and that IsAddonKind agrees with the AddonEntry source, and check that values which are not a
 * kind find no row.
 */
#include "devtable/AreaKinds.h"

#include <gtest/gtest.h>

#include <bit>

namespace dravensil {
namespace {

// The kinds as the record, the standard read, the write intake and the block writes describe
// them: which dialogue reads the kind and with which function code and layout; which request
// form writes it and in what unit; how coils are stored; where extra configuration comes from.
struct ExpectedKind {
    // The kind value; each one has a single bit set.
    std::int32_t kind;
    ReadForm read;
    // Function code of the standard read; it is 0 where the read is not a standard one.
    std::uint8_t readFunction;
    ReadLayout layout;
    WriteForm write;
    // Unit of the block write; NoBlock for every kind whose write form is not Block.
    BlockUnit blockUnit;
    // PackedCoils for the kinds read with function 1 in a packed layout, ByteCoils for 0x10, which
    // writes one coil per byte, and NoCoils for all others.
    CoilStore coils;
    // Record for most kinds, TypeFile for the self-defined 0x80, and AddonEntry for the four kinds
    // from 0x80000 to 0x400000.
    KindConfig config;
};

using enum ReadForm;
using enum ReadLayout;
using enum WriteForm;
using enum BlockUnit;
using enum CoilStore;
using enum KindConfig;

// clang-format off
constexpr ExpectedKind kExpected[] = {
    {0x1,      Standard,    1, PackedBits,  Block,            CoilByte,  PackedCoils, Record},
    {0x2,      Standard,    2, PackedBits,  NotWritten,       NoBlock,   NoCoils,     Record},
    {0x4,      Standard,    3, Registers,   Block,            Register2, NoCoils,     Record},
    {0x8,      Standard,    4, Registers,   NotWritten,       NoBlock,   NoCoils,     Record},
    {0x10,     Standard,    1, OnePerBit,   CoilPerByte,      NoBlock,   ByteCoils,   Record},
    {0x20,     Standard,    2, OnePerBit,   NotWritten,       NoBlock,   NoCoils,     Record},
    {0x40,     Standard,    3, Registers,   SingleRegisters,  NoBlock,   NoCoils,     Record},
    {0x80,     SelfDefined, 0, NoLayout,    SelfDefinedWrite, NoBlock,   NoCoils,     TypeFile},
    {0x100,    Standard,    1, PackedBits,  Block,            CoilByte,  PackedCoils, Record},
    {0x200,    Standard,    2, PackedBits,  NotWritten,       NoBlock,   NoCoils,     Record},
    {0x400,    Standard,    4, Registers,   NotWritten,       NoBlock,   NoCoils,     Record},
    {0x800,    Standard,    3, Registers,   Block,            Register2, NoCoils,     Record},
    {0x1000,   Standard,    1, Packed16,    Block,            CoilByte,  PackedCoils, Record},
    {0x2000,   Standard,    3, Registers,   Block,            Register2, NoCoils,     Record},
    {0x4000,   Standard,    2, Packed16,    NotWritten,       NoBlock,   NoCoils,     Record},
    {0x8000,   Standard,    4, Registers,   NotWritten,       NoBlock,   NoCoils,     Record},
    {0x10000,  Standard,    1, Packed16,    Block,            CoilByte,  PackedCoils, Record},
    {0x20000,  Standard,    3, Registers,   Block,            Register2, NoCoils,     Record},
    {0x40000,  Standard,    3, BytePerUnit, Block,            Register1, NoCoils,     Record},
    {0x80000,  AddressList, 0, NoLayout,    NotWritten,       NoBlock,   NoCoils,     AddonEntry},
    {0x100000, RawFrame,    0, NoLayout,    NotWritten,       NoBlock,   NoCoils,     AddonEntry},
    {0x200000, RawFrame,    0, NoLayout,    NotWritten,       NoBlock,   NoCoils,     AddonEntry},
    {0x400000, Keyword,     0, NoLayout,    NotWritten,       NoBlock,   NoCoils,     AddonEntry},
    {0x800000, Standard,    3, FourPerUnit, Block,            Register4, NoCoils,     Record},
};
// clang-format on

// Set-up counts addresses from 1 for 0x100 <= kind <= 0x800 and from 0 for
// 0x1000 <= kind <= 0x2000; every other kind keeps the record's base.
std::optional<std::uint16_t> ForcedBaseByRange(std::int32_t kind) {
    // Covers 0x100, 0x200, 0x400 and 0x800, which count from 1.
    if (kind >= 0x100 && kind <= 0x800)
        return 1;
    // Covers 0x1000 and 0x2000, which count from 0; 0x4000, for example, falls outside both ranges
    // and gets no forced base.
    if (kind >= 0x1000 && kind <= 0x2000)
        return 0;
    return std::nullopt;
}

TEST(AreaKinds, EveryKindHasItsReadWriteAndConfigurationRow) {
    // The table must hold exactly these rows in this order, so that index i can be compared in
    // both.
    ASSERT_EQ(AreaKinds().size(), std::size(kExpected));
    for (std::size_t i = 0; i < std::size(kExpected); ++i) {
        const ExpectedKind& e = kExpected[i];
        SCOPED_TRACE(testing::Message() << "kind 0x" << std::hex << e.kind);
        const AreaKind& row = AreaKinds()[i];
        EXPECT_EQ(row.kind, e.kind);
        // FindAreaKind must return the address of the table's own row, not of a copy.
        EXPECT_EQ(FindAreaKind(e.kind), &row);
        EXPECT_EQ(row.read, e.read);
        EXPECT_EQ(row.readFunction, e.readFunction);
        EXPECT_EQ(row.layout, e.layout);
        EXPECT_EQ(row.write, e.write);
        EXPECT_EQ(row.blockUnit, e.blockUnit);
        EXPECT_EQ(row.coils, e.coils);
        EXPECT_EQ(row.config, e.config);
        EXPECT_EQ(row.forcedAddressBase, ForcedBaseByRange(e.kind));
        // The addon kinds are exactly those whose configuration comes from an addon entry.
        EXPECT_EQ(IsAddonKind(e.kind), e.config == AddonEntry);
        // One bit per kind, so no two kinds overlap.
        EXPECT_EQ(std::popcount(static_cast<std::uint32_t>(e.kind)), 1);
    }
}

TEST(AreaKinds, ValuesThatAreNoKindHaveNoRow) {
    // Zero, sums of two kinds, the bit above 0x800000 and -1 (all bits set) find no row and are no
    // addon kind.
    for (std::int32_t value : {0, 0x3, 0x180, 0x300, 0x1000000, -1}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(FindAreaKind(value), nullptr);
        EXPECT_FALSE(IsAddonKind(value));
    }
}

}  // namespace
}  // namespace dravensil
