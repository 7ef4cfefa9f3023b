/*
 * Holds the constant table of area kinds and the lookups over it. There are 24 rows, one for each
 * single-bit value from 0x1 to 0x800000, so a value that is zero or combines bits finds no row.
 * Rows with read functions 1 to 4 are served by the standard read. The self-defined row and the
 * four AddonEntry rows carry function 0 and NoLayout.
 */
#include "devtable/AreaKinds.h"

#include <algorithm>

namespace dravensil {
namespace {

using enum ReadForm;
using enum ReadLayout;
using enum WriteForm;
using enum BlockUnit;
using enum CoilStore;
using enum KindConfig;

// Columns as in AreaKind: kind, read form, the standard read's function code and layout, write
// form, block unit, coil store, forced address base ({}: the record's own) and configuration.
// Kinds 0x100..0x800 count addresses from 1 and 0x1000..0x2000 from 0, whatever the record says.
// clang-format off
constexpr AreaKind kKinds[] = {
    {0x1,              Standard,    1, PackedBits,  Block,            CoilByte,  PackedCoils, {}, Record},
    {0x2,              Standard,    2, PackedBits,  NotWritten,       NoBlock,   NoCoils,     {}, Record},
    {0x4,              Standard,    3, Registers,   Block,            Register2, NoCoils,     {}, Record},
    {0x8,              Standard,    4, Registers,   NotWritten,       NoBlock,   NoCoils,     {}, Record},
    {0x10,             Standard,    1, OnePerBit,   CoilPerByte,      NoBlock,   ByteCoils,   {}, Record},
    {0x20,             Standard,    2, OnePerBit,   NotWritten,       NoBlock,   NoCoils,     {}, Record},
    {0x40,             Standard,    3, Registers,   SingleRegisters,  NoBlock,   NoCoils,     {}, Record},
    {kAreaSelfDefined, SelfDefined, 0, NoLayout,    SelfDefinedWrite, NoBlock,   NoCoils,     {}, TypeFile},
    {0x100,            Standard,    1, PackedBits,  Block,            CoilByte,  PackedCoils, 1,  Record},
    {0x200,            Standard,    2, PackedBits,  NotWritten,       NoBlock,   NoCoils,     1,  Record},
    {0x400,            Standard,    4, Registers,   NotWritten,       NoBlock,   NoCoils,     1,  Record},
    {0x800,            Standard,    3, Registers,   Block,            Register2, NoCoils,     1,  Record},
    {0x1000,           Standard,    1, Packed16,    Block,            CoilByte,  PackedCoils, 0,  Record},
    {0x2000,           Standard,    3, Registers,   Block,            Register2, NoCoils,     0,  Record},
    {0x4000,           Standard,    2, Packed16,    NotWritten,       NoBlock,   NoCoils,     {}, Record},
    {0x8000,           Standard,    4, Registers,   NotWritten,       NoBlock,   NoCoils,     {}, Record},
    {0x10000,          Standard,    1, Packed16,    Block,            CoilByte,  PackedCoils, {}, Record},
    {0x20000,          Standard,    3, Registers,   Block,            Register2, NoCoils,     {}, Record},
    {0x40000,          Standard,    3, BytePerUnit, Block,            Register1, NoCoils,     {}, Record},
    {kAreaAddressList, AddressList, 0, NoLayout,    NotWritten,       NoBlock,   NoCoils,     {}, AddonEntry},
    {kAreaRawFrameCrc, RawFrame,    0, NoLayout,    NotWritten,       NoBlock,   NoCoils,     {}, AddonEntry},
    {kAreaRawFrame,    RawFrame,    0, NoLayout,    NotWritten,       NoBlock,   NoCoils,     {}, AddonEntry},
    {kAreaKeyword,     Keyword,     0, NoLayout,    NotWritten,       NoBlock,   NoCoils,     {}, AddonEntry},
    {0x800000,         Standard,    3, FourPerUnit, Block,            Register4, NoCoils,     {}, Record},
};
// clang-format on

}  // namespace

std::span<const AreaKind> AreaKinds() {
    // The span views the static array, so it stays valid for the whole program and lists the rows
    // in table order.
    return kKinds;
}

const AreaKind* FindAreaKind(std::int32_t areaKind) {
    // A linear scan over the rows; since every kind value appears once, the first match is the
    // only one.
    const auto* row = std::find_if(std::begin(kKinds), std::end(kKinds),
                                   [areaKind](const AreaKind& k) { return k.kind == areaKind; });
    // Values such as 0, 0x3 or 0x1000000 return nullptr.
    return row == std::end(kKinds) ? nullptr : row;
}

bool IsAddonKind(std::int32_t areaKind) {
    // Reuses FindAreaKind, so this test and ParseAddonEntry agree on which kinds take an add-on
    // entry.
    const AreaKind* row = FindAreaKind(areaKind);
    // True for exactly 0x80000, 0x100000, 0x200000 and 0x400000; an unknown value gives false.
    return row != nullptr && row->config == KindConfig::AddonEntry;
}

}  // namespace dravensil
