/*
 * Turns a Windows port path into an open SerialPort. nodeOf maps the COM number to a registry
 * value or a default ttyS node, and open chooses by the value's form. openNode opens a terminal
 * and applies any RS-485 settings, while openUrl resolves and connects to a serial device server
 * and wraps the stream as raw TCP or RFC 2217. Problems that come from configuration reach the
 * notice once each through tell, whose set of told texts all calls share under a mutex.
 */
#include "platform/posix/PosixSerialOpener.h"

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/posix/PortUrl.h"
#include "platform/posix/PosixSerialPort.h"
#include "platform/posix/Rfc2217SerialPort.h"
#include "platform/posix/TcpSerialPort.h"
#include "platform/posix/TcpStream.h"

namespace dravensil {

namespace {

constexpr std::string_view kPortsKey = "HKEY_LOCAL_MACHINE\\Software\\Ports";
// The code callers get for a path that names no port, a malformed URL or an unknown host.
constexpr int kErrorNotFound = 2;
// Bounds of reaching a serial device server: name resolution, then the connection.
constexpr std::uint32_t kResolveTimeoutMs = 2000;
constexpr std::uint32_t kConnectTimeoutMs = 2000;

}  // namespace

// rs485_ refers either to the caller's control, which must outlive the opener, or to the opener's
// own kernelRs485_.
PosixSerialOpener::PosixSerialOpener(Registry& registry, PortNotice notice, Rs485Control* rs485)
    : registry_(registry), notice_(std::move(notice)), rs485_(rs485 ? *rs485 : kernelRs485_) {}

std::optional<std::string> PosixSerialOpener::nodeOf(std::string_view portPath) {
    const std::optional<int> number = comPortNumber(portPath);
    if (!number) {
        return std::nullopt;
    }
    const std::string name = "COM" + std::to_string(*number);
    // An empty value counts as absent, so e.g. COM3 without a value falls back to /dev/ttyS2.
    if (auto node = registry_.readString(kPortsKey, name); node && !node->empty()) {
        return node;
    }
    return "/dev/ttyS" + std::to_string(*number - 1);
}

void PosixSerialOpener::tell(const std::string& label, std::string_view text) {
    std::string message = label + ": " + std::string(text);
    {
        std::lock_guard guard(toldLock_);
        // The label is part of the text, so the same problem on two ports is told once for each
        // port. The notice runs outside the lock, so a slow callback never holds up other threads.
        if (!told_.insert(message).second) {
            return;
        }
    }
    if (notice_) {
        notice_(message);
    }
}

std::unique_ptr<SerialPort> PosixSerialOpener::open(const std::string& portPath, int& errorCode) {
    errorCode = 0;
    const std::optional<int> number = comPortNumber(portPath);
    const std::optional<std::string> value = nodeOf(portPath);
    if (!number || !value) {
        errorCode = kErrorNotFound;
        return nullptr;
    }
    const std::string label = "COM" + std::to_string(*number) + " (" + *value + ")";
    if (isPortUrl(*value)) {
        return openUrl(label, *value, errorCode);
    }
    return openNode(*number, label, *value, errorCode);
}

std::unique_ptr<SerialPort> PosixSerialOpener::openNode(int number, const std::string& label,
                                                        const std::string& node, int& errorCode) {
    std::unique_ptr<PosixSerialPort> port = PosixSerialPort::open(node, errorCode);
    // A failed open returns with whatever errorCode PosixSerialPort::open left.
    if (!port) {
        return nullptr;
    }
    std::vector<std::string> problems;
    // Keys that are malformed are reported and skipped while the rest still apply. A refused
    // RS-485 setup is only told; the open port is returned either way.
    const Rs485Settings rs485 = readRs485Settings(registry_, number, problems);
    for (const std::string& problem : problems) {
        tell(label, "RS-485 setting " + problem + "; the key is ignored");
    }
    if (rs485.any()) {
        if (const std::string text = applyRs485(rs485_, port->descriptor(), rs485); !text.empty()) {
            tell(label, text);
        }
    }
    return port;
}

std::unique_ptr<SerialPort> PosixSerialOpener::openUrl(const std::string& label,
                                                       const std::string& value, int& errorCode) {
    std::string error;
    const std::optional<PortUrl> url = parsePortUrl(value, error);
    if (!url) {
        tell(label, "not a port URL: " + error);
        errorCode = kErrorNotFound;
        return nullptr;
    }
    const std::vector<SocketAddress> addresses =
        resolver_.resolve(url->host, url->port, kResolveTimeoutMs, error);
    // A name that does not resolve is told and reported as not found; a failed connect below is
    // not told and returns connect's errno instead.
    if (addresses.empty()) {
        tell(label, error);
        errorCode = kErrorNotFound;
        return nullptr;
    }
    std::optional<TcpStream> stream = TcpStream::connect(addresses, kConnectTimeoutMs, errorCode);
    if (!stream) {
        return nullptr;
    }
    if (url->scheme == PortScheme::Tcp) {
        return std::make_unique<TcpSerialPort>(std::move(*stream));
    }
    // The notice captures this and a copy of the label, so the opener must outlive the port for
    // later messages to reach tell.
    auto port = Rfc2217SerialPort::open(
        std::move(*stream), [this, label](std::string_view text) { tell(label, text); });
    if (!port) {
        // A failed RFC 2217 setup on a live connection is reported as a reset connection.
        errorCode = ECONNRESET;
    }
    return port;
}

std::unique_ptr<SerialOpener> makeSystemSerialOpener(Registry& registry, PortNotice notice) {
    return std::make_unique<PosixSerialOpener>(registry, std::move(notice));
}

}  // namespace dravensil
