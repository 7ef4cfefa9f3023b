/*
 * Checks parsePortUrl and isPortUrl against tables of input text. Accepted addresses must give the
 * expected scheme, host and port, and refused ones must leave an error that contains a given
 * phrase. Each case prints its own text on failure, so a bad row can be found inside the loop.
 * Port 0 is refused by default and accepted only when the third argument is true.
 */
#include "platform/posix/PortUrl.h"

#include <gtest/gtest.h>

namespace dravensil {
namespace {

TEST(PortUrl, AcceptsBothSchemesWithNamesIpv4AndBracketedIpv6) {
    struct Case {
        const char* text;
        PortScheme scheme;
        const char* host;
        std::uint16_t port;
    };
    // The third row shows the scheme is matched without regard to case, and the last two show that
    // brackets are stripped from an IPv6 host before it is stored.
    const Case cases[] = {
        {"tcp://127.0.0.1:4001", PortScheme::Tcp, "127.0.0.1", 4001},
        {"rfc2217://localhost:2217", PortScheme::Rfc2217, "localhost", 2217},
        {"RFC2217://gw-3.plant.example:1", PortScheme::Rfc2217, "gw-3.plant.example", 1},
        {"tcp://[::1]:65535", PortScheme::Tcp, "::1", 65535},
        {"rfc2217://[fe80::1:2]:7000", PortScheme::Rfc2217, "fe80::1:2", 7000},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto url = parsePortUrl(c.text, error);
        // ASSERT ends this test when parsing fails, so url is never dereferenced while empty; the
        // error text is printed to explain why.
        ASSERT_TRUE(url) << c.text << ": " << error;
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
    }
}

TEST(PortUrl, RefusesWhatCannotBeReachedAndSaysWhy) {
    // Each pair is an input and a fragment expected somewhere in the error, matched with find so
    // the wording around it can change. A trailing slash makes the port invalid, and an IPv6 host
    // without brackets is refused rather than split at a colon.
    const std::pair<const char*, const char*> cases[] = {
        {"udp://127.0.0.1:4001", "unknown scheme 'udp'"},
        {"tcp://127.0.0.1", "no ':PORT'"},
        {"tcp://127.0.0.1:0", "port '0'"},
        {"tcp://127.0.0.1:65536", "port '65536'"},
        {"tcp://127.0.0.1:40x1", "port '40x1'"},
        {"tcp://127.0.0.1:4001/", "port '4001/'"},
        {"tcp://:4001", "'' is not a host"},
        {"tcp://::1:4001", "in brackets"},
        {"tcp://[::1]4001", "no ':PORT'"},
        {"tcp://[::1:4001", "closing ']'"},
        {"tcp://[not-v6]:4001", "not an IPv6 address"},
        {"tcp://bad_name:4001", "'bad_name' is not a host"},
        {"tcp://a..b:4001", "'a..b' is not a host"},
        {"tcp://-a:4001", "'-a' is not a host"},
    };
    for (const auto& [text, why] : cases) {
        std::string error;
        EXPECT_FALSE(parsePortUrl(text, error)) << text;
        EXPECT_NE(error.find(why), std::string::npos) << text << ": " << error;
    }
}

TEST(PortUrl, PortZeroOnlyForAListener) {
    std::string error;
    EXPECT_FALSE(parsePortUrl("tcp://127.0.0.1:0", error));
    // With true as the third argument, for a listener, the same text that was just refused is
    // accepted and keeps port 0.
    const auto url = parsePortUrl("tcp://127.0.0.1:0", error, true);
    ASSERT_TRUE(url) << error;
    EXPECT_EQ(url->port, 0);
}

TEST(PortUrl, OnlyAValueWithASchemeIsTakenForAUrl) {
    // Only a scheme followed by :// at the start counts, so udp is still taken for a URL and later
    // fails with an unknown-scheme error. A device path with :// further on, or an empty scheme,
    // is not a URL.
    EXPECT_TRUE(isPortUrl("tcp://h:1"));
    EXPECT_TRUE(isPortUrl("udp://h:1"));
    EXPECT_FALSE(isPortUrl("/dev/ttyUSB0"));
    EXPECT_FALSE(isPortUrl("/dev/serial/by-path/a://b"));
    EXPECT_FALSE(isPortUrl("://h:1"));
}

}  // namespace
}  // namespace dravensil
