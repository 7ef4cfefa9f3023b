#pragma once
// SerialPort on a Windows communications device ("\\.\COMn").
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/SerialPort.h"

namespace dravensil {

// An open communications device, used by its owning thread only.
//
// Opening: CreateFileW for reading and writing, without sharing, only if it exists, for
// synchronous use; the line keeps the settings it has until applySettings changes them (the
// DCB read with GetCommState, changed field by field, set with SetCommState).
//
// Reads return at once with what the receive queue holds (ReadIntervalTimeout MAXDWORD, both
// read totals 0): the transactions read only what ClearCommError announced, and read polls for
// missing bytes in 1 ms steps, bounded as on Linux by max(100 ms, n character times + 50 ms).
// A write is bounded by n character times + 1000 ms (WriteTotalTimeout*), so flow control
// that holds the line cannot hang the port thread. Error codes are Windows' own (2, 5, ...).
class Win32SerialPort final : public SerialPort {
public:
    // Opens the device; nullptr with errorCode set to GetLastError of the failing call.
    static std::unique_ptr<Win32SerialPort> open(const std::string& devicePath, int& errorCode);
    ~Win32SerialPort() override;
    Win32SerialPort(const Win32SerialPort&) = delete;
    Win32SerialPort& operator=(const Win32SerialPort&) = delete;

    LineSettings readSettings() override;
    bool applySettings(const LineSettings& settings) override;
    bool setDtr(bool raised) override;
    bool setRts(bool raised) override;
    bool purge() override;
    int bytesWaiting() override;
    int read(std::uint8_t* buffer, std::size_t n) override;
    int write(const std::uint8_t* data, std::size_t n) override;

private:
    explicit Win32SerialPort(void* handle);
    // Character time from the line's settings, and the time-outs that follow from it.
    bool updateTiming();

    void* handle_;
    std::uint64_t characterTimeUs_ = 0;
};

}  // namespace dravensil
