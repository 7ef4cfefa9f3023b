#pragma once
// Serial lines behind a serial device server on the network, named by a URL in the registry's
// Ports section instead of a device path.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravensil {

enum class PortScheme {
    Tcp,      // tcp://HOST:PORT: the line's bytes as a raw byte stream
    Rfc2217,  // rfc2217://HOST:PORT: Telnet with COM port control, which carries line settings
};

struct PortUrl {
    PortScheme scheme = PortScheme::Tcp;  // how the server carries the line
    std::string host;                     // a name, or an IPv4 or IPv6 address (no brackets)
    std::uint16_t port = 0;               // the server's TCP port, 1..65535
};

// Whether a Ports value is meant as a URL ("scheme://..."), so that it is never taken for a
// device path.
bool isPortUrl(std::string_view value);

// Parses "tcp://HOST:PORT" or "rfc2217://HOST:PORT" (scheme in any case). HOST is a name
// (letters, digits, '-' and '.'), a dotted IPv4 address or a bracketed IPv6 address; nothing may
// follow the port. anyPort admits port 0, which a listener takes for "any free port". nullopt
// with error saying what is wrong.
std::optional<PortUrl> parsePortUrl(std::string_view text, std::string& error,
                                    bool anyPort = false);

}  // namespace dravensil
