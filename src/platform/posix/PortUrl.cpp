#include "platform/posix/PortUrl.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace dravensil {

namespace {

constexpr std::string_view kSchemeEnd = "://";
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;
constexpr unsigned kMaxTcpPort = 65535;

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// A host name of dot-separated labels of letters, digits and inner hyphens.
bool isHostName(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostName) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        const std::string_view label = host.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > kMaxLabel || label.front() == '-' ||
            label.back() == '-') {
            return false;
        }
        for (const char c : label) {
            if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') {
                return false;
            }
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
}

bool isIpv6Address(const std::string& text) {
    in6_addr address{};
    return ::inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

std::optional<std::uint16_t> portNumber(std::string_view digits, bool anyPort) {
    // At most five digits keeps the value below 100000, so the unsigned arithmetic cannot overflow
    // before the range check.
    if (digits.empty() || digits.size() > 5) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // Port 0 is accepted only when anyPort is set; 65536 to 99999 are always refused.
    if ((value == 0 && !anyPort) || value > kMaxTcpPort) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

bool isPortUrl(std::string_view value) {
    const std::size_t end = value.find(kSchemeEnd);
    if (end == std::string_view::npos || end == 0) {
        return false;
    }
    return std::all_of(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(end),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::optional<PortUrl> parsePortUrl(std::string_view text, std::string& error, bool anyPort) {
    const std::size_t schemeEnd = text.find(kSchemeEnd);
    if (schemeEnd == std::string_view::npos) {
        error = "not a URL (tcp://HOST:PORT or rfc2217://HOST:PORT)";
        return std::nullopt;
    }
    PortUrl url;
    // The scheme is compared in lower case, so "TCP" and "Rfc2217" are accepted; the error message
    // quotes it as written.
    const std::string scheme = lowerCase(text.substr(0, schemeEnd));
    if (scheme == "tcp") {
        url.scheme = PortScheme::Tcp;
    } else if (scheme == "rfc2217") {
        url.scheme = PortScheme::Rfc2217;
    } else {
        error = "unknown scheme '" + std::string(text.substr(0, schemeEnd)) + "' (tcp or rfc2217)";
        return std::nullopt;
    }
    const std::string_view rest = text.substr(schemeEnd + kSchemeEnd.size());
    std::string_view portText;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            error = "IPv6 address without its closing ']'";
            return std::nullopt;
        }
        // For "[::1]:4000", close is 4, the host becomes "::1", and the port text starts at close
        // + 2, giving "4000".
        url.host = std::string(rest.substr(1, close - 1));
        if (!isIpv6Address(url.host)) {
            error = "'" + url.host + "' is not an IPv6 address";
            return std::nullopt;
        }
        // The bracket must be followed directly by ':', so "[::1]" alone or "[::1]x80" fail here;
        // "[::1]:" passes this check but leaves empty port text, which portNumber refuses.
        if (close + 1 >= rest.size() || rest[close + 1] != ':') {
            error = "no ':PORT' after the host";
            return std::nullopt;
        }
        portText = rest.substr(close + 2);
    } else {
        // The last colon splits host from port, so "host:8080" gives host "host" and port text
        // "8080"; a colon still left in the host means an unbracketed IPv6 address.
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            error = "no ':PORT' after the host";
            return std::nullopt;
        }
        url.host = std::string(rest.substr(0, colon));
        if (url.host.find(':') != std::string::npos) {
            error = "an IPv6 address is written in brackets, as [::1]";
            return std::nullopt;
        }
        if (!isHostName(url.host)) {
            error = "'" + url.host + "' is not a host name or address";
            return std::nullopt;
        }
        portText = rest.substr(colon + 1);
    }
    const auto port = portNumber(portText, anyPort);
    if (!port) {
        // The lower bound in the message follows anyPort, for example "port 'x' is not 1..65535".
        error = "port '" + std::string(portText) + "' is not " + (anyPort ? "0" : "1") + "..65535";
        return std::nullopt;
    }
    url.port = *port;
    return url;
}

}  // namespace dravensil
