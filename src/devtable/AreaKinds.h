#pragma once
// The data-area kinds of a device record (its areaKind, one bit value), one row each: the read
// dialogue that serves the kind, the standard read's function code and data layout, the write
// form and block unit, how coils are stored, the address base set-up forces, and where the
// configuration beyond the record comes from. Every decision taken on a kind reads this table.
#include <cstdint>
#include <optional>
#include <span>

namespace dravensil {

inline constexpr std::int32_t kAreaSelfDefined = 0x80;      // self-defined device type
inline constexpr std::int32_t kAreaAddressList = 0x80000;   // scattered register list
inline constexpr std::int32_t kAreaRawFrameCrc = 0x100000;  // ready-made request, Modbus CRC
inline constexpr std::int32_t kAreaRawFrame = 0x200000;     // ready-made request as given
inline constexpr std::int32_t kAreaKeyword = 0x400000;      // one of four fixed dialogues

// The read dialogue that serves a kind.
enum class ReadForm : std::uint8_t {
    Standard,     // function 1..4 in blocks, laid out by ReadLayout
    SelfDefined,  // the entries of the device's type file
    AddressList,  // function 0x64 over the add-on entry's address list
    RawFrame,     // the add-on entry's ready-made request
    Keyword,      // one of the fixed keyword dialogues
};

// How the standard read asks for a kind's units and lays the reply into the data area.
enum class ReadLayout : std::uint8_t {
    NoLayout,     // not read by the standard read
    PackedBits,   // coils or inputs packed eight to a byte; 8 or 16 per unit by selector
    Packed16,     // 16 coils or inputs per unit, two bytes per unit
    Registers,    // one register per unit, two bytes per unit
    OnePerBit,    // one coil or input per unit, stored one byte each
    BytePerUnit,  // one register asked per unit, one byte per unit expected
    FourPerUnit,  // one register asked per unit, four bytes per unit expected
};

// The request form a write command takes for a kind (single coils are chosen by the write mask).
enum class WriteForm : std::uint8_t {
    NotWritten,        // the kind is never written
    Block,             // function 15 or 16 in blocks of BlockUnit
    CoilPerByte,       // function 5, one coil per data byte
    SingleRegisters,   // function 6, one register per two data bytes
    SelfDefinedWrite,  // the write entries of the device's type file
};

// What one data byte (coils) or one register (registers) of a block write is.
enum class BlockUnit : std::uint8_t {
    NoBlock,    // not written in blocks
    CoilByte,   // function 15: eight coils per data byte
    Register1,  // function 16: one register per data byte
    Register2,  // function 16: one register per two data bytes
    Register4,  // function 16: one register per four data bytes
};

// How a kind's coils sit in the data area.
enum class CoilStore : std::uint8_t {
    NoCoils,      // not a coil area
    PackedCoils,  // eight coils to a byte, lowest coil in bit 0
    ByteCoils,    // one coil per byte, nonzero meaning on
};

// Where a device's configuration beyond its record comes from.
enum class KindConfig : std::uint8_t {
    Record,      // the record alone
    TypeFile,    // the self-defined type file
    AddonEntry,  // the add-on entry in the report folder's system.ini
};

struct AreaKind {
    std::int32_t kind;                               // the areaKind value
    ReadForm read;                                   // dialogue that reads the device
    std::uint8_t readFunction;                       // standard read: function code; else 0
    ReadLayout layout;                               // standard read: request and data layout
    WriteForm write;                                 // request form of a write command
    BlockUnit blockUnit;                             // block writes: unit of the request
    CoilStore coils;                                 // coil areas: how coils are stored
    std::optional<std::uint16_t> forcedAddressBase;  // addressBase set-up puts in the record
    KindConfig config;                               // configuration beyond the record
};

// Every known kind, lowest value first.
std::span<const AreaKind> AreaKinds();

// The row of areaKind; nullptr for a value that is no known kind.
const AreaKind* FindAreaKind(std::int32_t areaKind);

// Whether areaKind is one of the kinds configured by an add-on entry.
bool IsAddonKind(std::int32_t areaKind);

}  // namespace dravensil
