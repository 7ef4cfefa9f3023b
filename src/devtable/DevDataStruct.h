#pragma once
// The 184-byte device parameter record that the device table hands to the driver, byte for byte
// as the host's table component lays it out (little-endian). Texts are zero-terminated GBK
// bytes within their width.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dravensil {

struct DevDataStruct {
    std::uint8_t hostReserved0[20];  // host's own bytes, not read by the driver
    std::uint16_t station;           // Modbus station; 1000s/2000s also select the CRC order
    std::uint8_t hostReserved1[2];   // host's own bytes
    std::int32_t areaKind;           // one bit value: which area or dialogue the device is read by
    std::uint16_t addressBase;       // 1 = addresses counted from 1 (request address one less)
    std::uint8_t unitSelector;       // 1: 1-byte units, 2: 2-byte units, 3: 4-byte units
    std::uint8_t hostReserved2;      // host's own byte
    std::uint32_t startAddress;      // first Modbus address of the area
    std::uint16_t replyTimeout;      // reply time-out in milliseconds
    std::uint16_t count;             // area size in units (raw-frame kinds: reply length)
    std::uint8_t mode;       // 0 read; 1 read, write on request; 2 write when due; 3 as 2 + request
    std::uint8_t enabled;    // 1 = the device is served
    std::uint16_t period;    // poll period in passes; 0 = never polled
    char radioAddress[90];   // radio-modem address "12" or "12,3": the frame prefix
    char portPath[14];       // serial port path "\\.\COM%i"
    std::uint32_t baudRate;  // line speed
    std::uint8_t dataBits;   // data bits per character
    std::uint8_t hostReserved3[3];  // host's own bytes
    float stopBits;                 // 1.0, 1.5 or 2.0
    char parity[10];                // parity word, optionally "|" and a line-control number
    char delayText[9];              // pause after each exchange, decimal ms (plus 5)
    std::uint8_t failLimit;         // failed polls after which the device is offline
    std::uint8_t options;  // 0x04 quick retry, 0x08 on demand, 0x10 table period, 0x80 data log
    std::uint8_t hostReserved4[3];  // host's own bytes
};

static_assert(sizeof(DevDataStruct) == 184);
static_assert(offsetof(DevDataStruct, station) == 20);
static_assert(offsetof(DevDataStruct, areaKind) == 24);
static_assert(offsetof(DevDataStruct, addressBase) == 28);
static_assert(offsetof(DevDataStruct, unitSelector) == 30);
static_assert(offsetof(DevDataStruct, startAddress) == 32);
static_assert(offsetof(DevDataStruct, replyTimeout) == 36);
static_assert(offsetof(DevDataStruct, count) == 38);
static_assert(offsetof(DevDataStruct, mode) == 40);
static_assert(offsetof(DevDataStruct, enabled) == 41);
static_assert(offsetof(DevDataStruct, period) == 42);
static_assert(offsetof(DevDataStruct, radioAddress) == 44);
static_assert(offsetof(DevDataStruct, portPath) == 134);
static_assert(offsetof(DevDataStruct, baudRate) == 148);
static_assert(offsetof(DevDataStruct, dataBits) == 152);
static_assert(offsetof(DevDataStruct, stopBits) == 156);
static_assert(offsetof(DevDataStruct, parity) == 160);
static_assert(offsetof(DevDataStruct, delayText) == 170);
static_assert(offsetof(DevDataStruct, failLimit) == 179);
static_assert(offsetof(DevDataStruct, options) == 180);

// Option bits of DevDataStruct::options.
inline constexpr std::uint8_t kOptionQuickRetry = 0x04;
inline constexpr std::uint8_t kOptionOnDemand = 0x08;
inline constexpr std::uint8_t kOptionPeriodFromTable = 0x10;
inline constexpr std::uint8_t kOptionDataLog = 0x80;

// A text field as bytes up to its terminating zero (or its whole width when it has none).
template <std::size_t N>
std::string_view fieldText(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != '\0')
        ++n;
    return {field, n};
}

// Stores text into a field, zero-filled and always terminated; false (field unchanged) when the
// text does not fit with its terminator.
template <std::size_t N>
bool setFieldText(char (&field)[N], std::string_view text) {
    if (text.size() >= N)
        return false;
    for (std::size_t i = 0; i < N; ++i)
        field[i] = i < text.size() ? text[i] : '\0';
    return true;
}

}  // namespace dravensil
