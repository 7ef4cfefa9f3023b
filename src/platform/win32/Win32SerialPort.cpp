/*
 * Drives a Windows serial device through its file handle. open takes the device exclusively and
 * sets the time-outs, the settings methods translate between LineSettings and the DCB, and read
 * and write move bytes in chunks. updateTiming derives one character's time from the current DCB
 * and must run after every change of line settings, since both the write time-out and read's
 * deadline rest on characterTimeUs_. Reads never block in the driver; read polls until its own
 * deadline.
 */
#include "platform/win32/Win32SerialPort.h"

#include <windows.h>

#include <algorithm>

#include "platform/Clock.h"
#include "platform/SystemClock.h"
#include "platform/win32/Wide.h"

namespace dravensil {

namespace {

constexpr std::uint64_t kReadFloorMs = 100;
constexpr std::uint64_t kReadSlackMs = 50;
constexpr DWORD kWriteSlackMs = 1000;
constexpr BYTE kXon = 0x11;
constexpr BYTE kXoff = 0x13;
constexpr WORD kXonXoffLimit = 50;

HANDLE handleOf(void* handle) {
    return static_cast<HANDLE>(handle);
}

BYTE stopBitsField(StopBits stopBits) {
    switch (stopBits) {
        case StopBits::One:
            return ONESTOPBIT;
        case StopBits::OneAndHalf:
            return ONE5STOPBITS;
        case StopBits::Two:
            return TWOSTOPBITS;
    }
    // An out-of-range enum value falls back to one stop bit.
    return ONESTOPBIT;
}

StopBits stopBitsOf(BYTE field) {
    return field == ONE5STOPBITS  ? StopBits::OneAndHalf
           : field == TWOSTOPBITS ? StopBits::Two
                                  : StopBits::One;
}

BYTE parityField(Parity parity) {
    switch (parity) {
        case Parity::None:
            return NOPARITY;
        case Parity::Odd:
            return ODDPARITY;
        case Parity::Even:
            return EVENPARITY;
        case Parity::Mark:
            return MARKPARITY;
        case Parity::Space:
            return SPACEPARITY;
    }
    return NOPARITY;
}

Parity parityOf(BYTE field) {
    switch (field) {
        case ODDPARITY:
            return Parity::Odd;
        case EVENPARITY:
            return Parity::Even;
        case MARKPARITY:
            return Parity::Mark;
        case SPACEPARITY:
            return Parity::Space;
        default:
            return Parity::None;
    }
}

// The flow-control fields of the DCB as the driver's line-control number sets them.
void setFlow(DCB& dcb, FlowControl flow) {
    switch (flow) {
        case FlowControl::None:
            dcb.fOutxCtsFlow = FALSE;
            dcb.fRtsControl = RTS_CONTROL_DISABLE;
            dcb.fOutX = FALSE;
            dcb.fInX = FALSE;
            break;
        case FlowControl::XonXoff:
            dcb.fOutxCtsFlow = FALSE;
            dcb.fRtsControl = RTS_CONTROL_DISABLE;
            dcb.fOutX = TRUE;
            dcb.fInX = TRUE;
            dcb.XonChar = static_cast<char>(kXon);
            dcb.XoffChar = static_cast<char>(kXoff);
            dcb.XonLim = kXonXoffLimit;
            dcb.XoffLim = kXonXoffLimit;
            break;
        case FlowControl::CtsRts:
            dcb.fOutxCtsFlow = TRUE;
            dcb.fRtsControl = RTS_CONTROL_ENABLE;
            dcb.fOutX = FALSE;
            dcb.fInX = FALSE;
            break;
    }
}

FlowControl flowOf(const DCB& dcb) {
    // Only XON/XOFF set in both directions reads as XonXoff; a DCB with just one direction reads
    // as CTS/RTS or none.
    if (dcb.fOutX && dcb.fInX) {
        return FlowControl::XonXoff;
    }
    return dcb.fOutxCtsFlow ? FlowControl::CtsRts : FlowControl::None;
}

}  // namespace

std::unique_ptr<Win32SerialPort> Win32SerialPort::open(const std::string& devicePath,
                                                       int& errorCode) {
    // Sharing mode 0 opens the device exclusively. On failure, the Windows error code becomes
    // errorCode.
    HANDLE handle = CreateFileW(win32::widePath(devicePath).c_str(), GENERIC_READ | GENERIC_WRITE,
                                0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errorCode = static_cast<int>(GetLastError());
        return nullptr;
    }
    std::unique_ptr<Win32SerialPort> port(new Win32SerialPort(handle));
    if (!port->updateTiming()) {
        // GetLastError is read before the port's destructor closes the handle on return.
        errorCode = static_cast<int>(GetLastError());
        return nullptr;
    }
    return port;
}

Win32SerialPort::Win32SerialPort(void* handle) : handle_(handle) {}

Win32SerialPort::~Win32SerialPort() {
    CloseHandle(handleOf(handle_));
}

LineSettings Win32SerialPort::readSettings() {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handleOf(handle_), &dcb)) {
        return {};
    }
    LineSettings settings;
    settings.baudRate = dcb.BaudRate;
    settings.dataBits = dcb.ByteSize;
    settings.stopBits = stopBitsOf(dcb.StopBits);
    settings.parity = parityOf(dcb.Parity);
    settings.parityCheck = dcb.fParity != 0;
    settings.flow = flowOf(dcb);
    return settings;
}

bool Win32SerialPort::applySettings(const LineSettings& settings) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handleOf(handle_), &dcb)) {
        return false;
    }
    // Binary mode is always set. Fields whose optional is empty keep the device's current value.
    dcb.fBinary = TRUE;
    if (settings.baudRate) {
        dcb.BaudRate = *settings.baudRate;
    }
    if (settings.dataBits) {
        dcb.ByteSize = *settings.dataBits;
    }
    if (settings.stopBits) {
        dcb.StopBits = stopBitsField(*settings.stopBits);
    }
    if (settings.parity) {
        dcb.Parity = parityField(*settings.parity);
    }
    if (settings.parityCheck) {
        dcb.fParity = *settings.parityCheck ? TRUE : FALSE;
    }
    if (settings.flow) {
        setFlow(dcb, *settings.flow);
    }
    const bool applied = SetCommState(handleOf(handle_), &dcb) != 0;
    // updateTiming runs even when SetCommState failed, so the time-outs match whatever state the
    // device now holds.
    return updateTiming() && applied;
}

bool Win32SerialPort::updateTiming() {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handleOf(handle_), &dcb)) {
        return false;
    }
    // One and a half stop bits count as two, so the character time errs long; a zero rate is taken
    // as 9600. For 8 data bits, no parity and one stop bit at 9600 baud: 10 bits, and (10,000,000
    // + 9,599) / 9,600 gives 1,042 µs, rounded up.
    const unsigned stopBits = dcb.StopBits == ONESTOPBIT ? 1 : 2;
    const unsigned bits = 1U + dcb.ByteSize + (dcb.Parity == NOPARITY ? 0U : 1U) + stopBits;
    const std::uint64_t baud = dcb.BaudRate > 0 ? dcb.BaudRate : 9600;
    characterTimeUs_ = (bits * 1'000'000ULL + baud - 1) / baud;

    COMMTIMEOUTS timeouts{};
    // A MAXDWORD interval with zero total times makes ReadFile return at once with whatever is
    // buffered, even nothing, so read does its own waiting.
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    // Whole milliseconds per byte plus one, then 1000 ms on top. At 1,042 µs that is 2 ms per
    // byte, so 100 bytes may take 1,200 ms before WriteFile stops.
    timeouts.WriteTotalTimeoutMultiplier = static_cast<DWORD>(characterTimeUs_ / 1000U + 1U);
    timeouts.WriteTotalTimeoutConstant = kWriteSlackMs;
    return SetCommTimeouts(handleOf(handle_), &timeouts) != 0;
}

bool Win32SerialPort::setDtr(bool raised) {
    return EscapeCommFunction(handleOf(handle_), raised ? SETDTR : CLRDTR) != 0;
}

bool Win32SerialPort::setRts(bool raised) {
    return EscapeCommFunction(handleOf(handle_), raised ? SETRTS : CLRRTS) != 0;
}

bool Win32SerialPort::purge() {
    return PurgeComm(handleOf(handle_),
                     PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR) != 0;
}

int Win32SerialPort::bytesWaiting() {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handleOf(handle_), &errors, &status)) {
        return -1;
    }
    // ClearCommError also clears any pending line error. The queue count is capped to fit an int.
    return static_cast<int>(std::min<DWORD>(status.cbInQue, 0x7FFFFFFF));
}

int Win32SerialPort::read(std::uint8_t* buffer, std::size_t n) {
    SystemClock clock;
    // The wait grows with the request. 10 bytes at 1,042 µs give 10 + 50 = 60, which is raised to
    // the 100 ms floor; 1,000 bytes give 1,042 + 50 = 1,092 ms.
    const std::uint64_t bound =
        std::max<std::uint64_t>(kReadFloorMs, n * characterTimeUs_ / 1000U + kReadSlackMs);
    const std::uint64_t deadline = clock.monotonicMs() + bound;
    std::size_t got = 0;
    while (got < n) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - got, 1U << 16));
        DWORD done = 0;
        // A failed ReadFile answers -1 even if bytes were already read.
        if (!ReadFile(handleOf(handle_), buffer + got, want, &done, nullptr)) {
            return -1;
        }
        got += done;
        // Only an empty read sleeps 1 ms and checks the deadline. While data keeps arriving, the
        // loop goes on past the deadline.
        if (got < n && done == 0) {
            if (clock.monotonicMs() >= deadline) {
                break;
            }
            clock.sleepMs(1);
        }
    }
    return static_cast<int>(got);
}

int Win32SerialPort::write(const std::uint8_t* data, std::size_t n) {
    std::size_t put = 0;
    while (put < n) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n - put, 1U << 16));
        DWORD done = 0;
        if (!WriteFile(handleOf(handle_), data + put, chunk, &done, nullptr)) {
            // A failure after some bytes reports the count already sent; -1 comes only when
            // nothing went out.
            return put > 0 ? static_cast<int>(put) : -1;
        }
        if (done == 0) {
            break;  // the write time-out ran out: the line is held
        }
        put += done;
    }
    return static_cast<int>(put);
}

}  // namespace dravensil
