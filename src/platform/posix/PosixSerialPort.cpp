/*
 * Drives a local terminal node through termios and ioctl calls on one non-blocking descriptor.
 * open claims the node with flock and TIOCEXCL, switches it to raw mode, checks that raw mode
 * held, and derives the character time from the node's settings. applySettings writes fields
 * through termios, or through termios2 for rates outside the table, then checks what the node kept
 * and recomputes the character time. read and write loop on the descriptor, waiting for readiness
 * until a deadline taken from that character time, so a silent or stalled line ends a call instead
 * of blocking it.
 */
#include "platform/posix/PosixSerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "platform/posix/FdWait.h"
#include "platform/posix/Termios2Baud.h"

namespace dravensil {

namespace {

// Returned through errorCode in place of ENOENT and of a node held elsewhere (EBUSY, or a flock
// that would block); every other failure passes its errno through.
constexpr int kErrorNotFound = 2;
constexpr int kErrorAccessDenied = 5;

// Flow-control characters of XON/XOFF.
constexpr cc_t kXon = 0x11;
constexpr cc_t kXoff = 0x13;

// Fixed parts of the read and write bounds.
constexpr std::uint64_t kReadFloorMs = 100;
constexpr std::uint64_t kReadSlackMs = 50;
constexpr std::uint64_t kWriteSlackMs = 1000;
// The shortest pause between two looks at the output queue while waiting for it to drain.
constexpr std::uint64_t kDrainStepFloorUs = 100;

// The termios speeds with a constant of their own; other rates go through termios2.
constexpr std::array<std::pair<std::uint32_t, speed_t>, 30> kStandardSpeeds{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

// Linear search; a rate without its own constant gives nullopt, and applySettings then sets it
// through termios2.
std::optional<speed_t> standardSpeed(std::uint32_t baud) {
    for (const auto& [rate, speed] : kStandardSpeeds) {
        if (rate == baud) {
            return speed;
        }
    }
    return std::nullopt;
}

// Reverse lookup; a constant outside the table gives nullopt, which readSettings records as 0, an
// unknown rate.
std::optional<std::uint32_t> rateOfSpeed(speed_t speed) {
    for (const auto& [rate, constant] : kStandardSpeeds) {
        if (constant == speed) {
            return rate;
        }
    }
    return std::nullopt;
}

// applySettings rejects sizes outside 5..8 before calling this, so from there only 8 reaches the
// default.
tcflag_t characterSizeFlag(std::uint8_t dataBits) {
    switch (dataBits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

std::uint8_t dataBitsOf(tcflag_t cflag) {
    switch (cflag & CSIZE) {
        case CS5:
            return 5;
        case CS6:
            return 6;
        case CS7:
            return 7;
        default:
            return 8;
    }
}

// Raw mode that keeps the character format and flow control the node has.
void makeRaw(termios& t) {
    // Only translation, signal and editing flags are cleared; IXON, IXOFF, INPCK and the size,
    // parity and stop bits of c_cflag are left alone, which is how the node's own format survives
    // open.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXANY | IMAXBEL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CLOCAL | CREAD;
    // With the descriptor non-blocking, VMIN 1 makes an empty queue answer EAGAIN, so that a
    // read of 0 bytes means end of file (a hung-up line) and nothing else.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// The flags applySettings sets, for comparing what was asked with what the node kept.
constexpr tcflag_t kCheckedCflags = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS;
constexpr tcflag_t kCheckedIflags = INPCK | IXON | IXOFF;

}  // namespace

// Each early return destroys owned and closes the descriptor, so a failed open leaves no node
// held. O_NONBLOCK lets open return at once without carrier and makes reads and writes report
// EAGAIN instead of blocking.
std::unique_ptr<PosixSerialPort> PosixSerialPort::open(const std::string& node, int& errorCode) {
    errorCode = 0;
    UniqueFd owned(::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!owned) {
        errorCode = errno == ENOENT ? kErrorNotFound : errno == EBUSY ? kErrorAccessDenied : errno;
        return nullptr;
    }
    const int fd = owned.get();
    auto fail = [&](int error) {
        errorCode = error;
        return nullptr;
    };
    // LOCK_NB makes a lock held by another process fail at once with EWOULDBLOCK rather than wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return fail(errno == EWOULDBLOCK ? kErrorAccessDenied : errno);
    }
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        return fail(errno);
    }
    makeRaw(t);
    // The C library reports EINVAL when the driver quietly kept another character size or
    // parity than the one read back (a pseudo-terminal always does); what counts here is that
    // the line is raw now.
    if (::tcsetattr(fd, TCSANOW, &t) != 0 && errno != EINVAL) {
        return fail(errno);
    }
    // Neither tcsetattr's success nor its tolerated EINVAL shows which changes took, so the line
    // is read back; canonical input or output processing still on fails the open with EINVAL.
    termios raw{};
    if (::tcgetattr(fd, &raw) != 0) {
        return fail(errno);
    }
    if ((raw.c_lflag & ICANON) != 0 || (raw.c_oflag & OPOST) != 0) {
        return fail(EINVAL);
    }
    // Keeps unprivileged openers out; flock above already keeps cooperating ones out.
    ::ioctl(fd, TIOCEXCL);
    std::unique_ptr<PosixSerialPort> port(new PosixSerialPort(std::move(owned)));
    // Runs once the port owns the descriptor, since it reads the settings back through
    // readSettings; until then characterTimeUs_ is 0.
    port->updateCharacterTime();
    return port;
}

PosixSerialPort::PosixSerialPort(UniqueFd fd) : fd_(std::move(fd)) {}

// Clears the exclusive mark while the descriptor is still open; the fd_ member is destroyed only
// after this body.
PosixSerialPort::~PosixSerialPort() {
    ::ioctl(fd_.get(), TIOCNXCL);
}

LineSettings PosixSerialPort::readSettings() {
    termios t{};
    if (::tcgetattr(fd_.get(), &t) != 0) {
        return {};
    }
    LineSettings s;
    // A rate set through termios2 has no standard constant, so the arbitrary rate is tried first
    // and the output speed constant only when that gives none.
    s.baudRate = readArbitraryBaud(fd_.get());
    if (!s.baudRate) {
        s.baudRate = rateOfSpeed(::cfgetospeed(&t)).value_or(0);
    }
    s.dataBits = dataBitsOf(t.c_cflag);
    if ((t.c_cflag & CSTOPB) == 0) {
        s.stopBits = StopBits::One;
    } else {
        // CS5 with CSTOPB reads as OneAndHalf, CS8 with CSTOPB as Two.
        s.stopBits = *s.dataBits == 5 ? StopBits::OneAndHalf : StopBits::Two;
    }
    if ((t.c_cflag & PARENB) == 0) {
        s.parity = Parity::None;
    } else if ((t.c_cflag & CMSPAR) != 0) {
        // With CMSPAR the parity bit is fixed, 1 with PARODD (Mark) and 0 without (Space), the
        // same bits applySettings sets.
        s.parity = (t.c_cflag & PARODD) != 0 ? Parity::Mark : Parity::Space;
    } else {
        s.parity = (t.c_cflag & PARODD) != 0 ? Parity::Odd : Parity::Even;
    }
    s.parityCheck = (t.c_iflag & INPCK) != 0;
    // CRTSCTS wins when both are set; IXON or IXOFF alone reads as XonXoff.
    if ((t.c_cflag & CRTSCTS) != 0) {
        s.flow = FlowControl::CtsRts;
    } else if ((t.c_iflag & (IXON | IXOFF)) != 0) {
        s.flow = FlowControl::XonXoff;
    } else {
        s.flow = FlowControl::None;
    }
    return s;
}

// Only fields holding a value change the line. A field that cannot be applied makes the result
// false without stopping the others, and once the first tcgetattr succeeds the character time is
// recomputed even on failure.
bool PosixSerialPort::applySettings(const LineSettings& settings) {
    termios t{};
    if (::tcgetattr(fd_.get(), &t) != 0) {
        return false;
    }
    bool accepted = true;
    bool arbitraryBaud = false;
    if (settings.baudRate) {
        if (const auto speed = standardSpeed(*settings.baudRate)) {
            // Clears any separate input speed kept in c_cflag, so input uses the rate both calls
            // below set.
            t.c_cflag &= ~static_cast<tcflag_t>(CIBAUD);
            ::cfsetispeed(&t, *speed);
            ::cfsetospeed(&t, *speed);
        } else {
            // Applied only after tcsetattr, because t still carries the old speed bits and writing
            // it afterwards would put the old rate back.
            arbitraryBaud = true;
        }
    }
    if (settings.dataBits) {
        if (*settings.dataBits >= 5 && *settings.dataBits <= 8) {
            t.c_cflag =
                (t.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | characterSizeFlag(*settings.dataBits);
        } else {
            // An out-of-range size leaves CSIZE as it was and only marks the result false.
            accepted = false;
        }
    }
    if (settings.stopBits) {
        if (*settings.stopBits == StopBits::One) {
            t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        } else {
            // OneAndHalf and Two both set CSTOPB.
            t.c_cflag |= CSTOPB;
        }
    }
    if (settings.parity) {
        // Clearing all three bits first keeps, for example, CMSPAR from Mark out of a later Even.
        t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
        switch (*settings.parity) {
            case Parity::None:
                break;
            case Parity::Odd:
                t.c_cflag |= PARENB | PARODD;
                break;
            case Parity::Even:
                t.c_cflag |= PARENB;
                break;
            case Parity::Mark:
                t.c_cflag |= PARENB | CMSPAR | PARODD;
                break;
            case Parity::Space:
                t.c_cflag |= PARENB | CMSPAR;
                break;
        }
    }
    if (settings.parityCheck) {
        if (*settings.parityCheck) {
            t.c_iflag |= INPCK;
        } else {
            t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
        }
    }
    if (settings.flow) {
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
        // Every flow flag is cleared first, so None ends with none set and the two modes never
        // combine.
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
        if (*settings.flow == FlowControl::XonXoff) {
            t.c_iflag |= IXON | IXOFF;
            // Set explicitly, since the node may hold other start and stop characters.
            t.c_cc[VSTART] = kXon;
            t.c_cc[VSTOP] = kXoff;
        } else if (*settings.flow == FlowControl::CtsRts) {
            t.c_cflag |= CRTSCTS;
        }
    }
    if (::tcsetattr(fd_.get(), TCSANOW, &t) != 0) {
        accepted = false;
    }
    // A failed tcsetattr does not stop the termios2 rate from being tried.
    if (arbitraryBaud && !setArbitraryBaud(fd_.get(), *settings.baudRate)) {
        accepted = false;
    }
    // tcsetattr succeeds when the node took any of the changes: compare what it kept.
    termios kept{};
    // Only the bits in kCheckedCflags and kCheckedIflags are compared. For example, asking for CS7
    // with even parity on a node that kept CS8 without parity makes the result false.
    if (::tcgetattr(fd_.get(), &kept) != 0 ||
        (kept.c_cflag & kCheckedCflags) != (t.c_cflag & kCheckedCflags) ||
        (kept.c_iflag & kCheckedIflags) != (t.c_iflag & kCheckedIflags)) {
        accepted = false;
    }
    updateCharacterTime();
    return accepted;
}

// 8N1 at 9600 baud: 1 + 8 + 0 + 1 = 10 bits, (10 000 000 + 9 599) / 9 600 = 1042 us, rounded up.
// OneAndHalf counts as 2 stop bits. An unknown rate gives 0, which leaves only the fixed parts of
// the bounds.
void PosixSerialPort::updateCharacterTime() {
    const LineSettings s = readSettings();
    const std::uint32_t baud = s.baudRate.value_or(0);
    if (baud == 0) {
        characterTimeUs_ = 0;
        return;
    }
    std::uint64_t bits = 1U + s.dataBits.value_or(8);
    bits += s.parity.value_or(Parity::None) == Parity::None ? 0U : 1U;
    bits += s.stopBits.value_or(StopBits::One) == StopBits::One ? 1U : 2U;
    characterTimeUs_ = (bits * 1'000'000U + baud - 1) / baud;
}

// At 1042 us, 100 bytes give 104 + 50 = 154 ms; 10 bytes give 60 ms, raised to the 100 ms floor.
std::uint64_t PosixSerialPort::readBoundMs(std::size_t n) const {
    return std::max<std::uint64_t>(kReadFloorMs, n * characterTimeUs_ / 1000U + kReadSlackMs);
}

std::uint64_t PosixSerialPort::writeBoundMs(std::size_t n) const {
    // No floor: 100 bytes at 1042 us give 1104 ms, which also covers write's wait for the queue to
    // drain.
    return n * characterTimeUs_ / 1000U + kWriteSlackMs;
}

bool PosixSerialPort::setModemLine(int line, bool raised) {
    return ::ioctl(fd_.get(), raised ? TIOCMBIS : TIOCMBIC, &line) == 0;
}

bool PosixSerialPort::setDtr(bool raised) {
    return setModemLine(TIOCM_DTR, raised);
}

bool PosixSerialPort::setRts(bool raised) {
    return setModemLine(TIOCM_RTS, raised);
}

bool PosixSerialPort::purge() {
    return ::tcflush(fd_.get(), TCIOFLUSH) == 0;
}

int PosixSerialPort::bytesWaiting() {
    int count = 0;
    if (::ioctl(fd_.get(), FIONREAD, &count) != 0) {
        return -1;
    }
    return count;
}

// One deadline covers the whole call. The result is n, or fewer (possibly 0) when the deadline
// passed; -1 only when end of file or an error comes before any byte. n of 0 returns 0 without a
// system call.
int PosixSerialPort::read(std::uint8_t* buffer, std::size_t n) {
    const std::uint64_t deadline = monotonicNowMs() + readBoundMs(n);
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd_.get(), buffer + got, n - got);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r < 0 && errno == EAGAIN) {
            // EAGAIN means an empty queue (see makeRaw); a wait that ends without readiness stops
            // the loop with what was got.
            if (!waitFdReady(fd_.get(), POLLIN, deadline)) {
                break;
            }
            continue;
        }
        // End of file (a hung-up line) or a read error.
        return got > 0 ? static_cast<int>(got) : -1;
    }
    return static_cast<int>(got);
}

// The count written is returned even when the drain wait below ran out; -1 only when an error
// comes before any byte was written.
int PosixSerialPort::write(const std::uint8_t* data, std::size_t n) {
    const std::uint64_t deadline = monotonicNowMs() + writeBoundMs(n);
    std::size_t put = 0;
    while (put < n) {
        const ssize_t w = ::write(fd_.get(), data + put, n - put);
        if (w > 0) {
            put += static_cast<std::size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w < 0 && errno == EAGAIN) {
            if (!waitFdReady(fd_.get(), POLLOUT, deadline)) {
                break;
            }
            continue;
        }
        return put > 0 ? static_cast<int>(put) : -1;
    }
    // Returns once the bytes are on the line, as a write without time-outs does: sleeps as long
    // as the queued bytes take on the line, then looks again (the UART may still hold some).
    int queued = 0;
    // Stops when TIOCOUTQ fails, the queue is empty or the deadline passed. For example, 10 queued
    // bytes at 1042 us sleep 10 420 us, a timespec of 0 s and 10 420 000 ns; with an unknown rate
    // the product is 0 and the sleep is the 100 us floor.
    while (::ioctl(fd_.get(), TIOCOUTQ, &queued) == 0 && queued > 0 &&
           monotonicNowMs() < deadline) {
        const std::uint64_t us = std::max<std::uint64_t>(
            kDrainStepFloorUs, static_cast<std::uint64_t>(queued) * characterTimeUs_);
        const timespec pause{static_cast<time_t>(us / 1'000'000U),
                             static_cast<long>(us % 1'000'000U) * 1000L};
        ::nanosleep(&pause, nullptr);
    }
    return static_cast<int>(put);
}

}  // namespace dravensil
