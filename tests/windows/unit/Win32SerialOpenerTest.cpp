/*
 * Checks that Win32SerialOpener refuses, with error 2, both paths it does not take as ports and
 * ports mapped to a URL.
 */
#include "platform/win32/Win32SerialOpener.h"

#include <gtest/gtest.h>

#include "fakes/MapRegistry.h"

namespace dravensil {
namespace {

TEST(Win32SerialOpener, PathsThatAreNoPortAndAbsentPortsAreErrorTwo) {
    MapRegistry registry;
    Win32SerialOpener opener(registry);
    // The paths are a name without the device prefix, the numbers 0 and 257, a number with a
    // leading zero, a plain file path, and a valid port number that is not present.
    for (const char* path :
         {"COM1", "\\\\.\\COM0", "\\\\.\\COM257", "\\\\.\\COM01", "C:\\x", "\\\\.\\COM250"}) {
        int error = 0;
        EXPECT_EQ(opener.open(path, error), nullptr) << path;
        EXPECT_EQ(error, 2) << path;
    }
}

TEST(Win32SerialOpener, AUrlInThePortsKeyIsToldOnceAndNotOpened) {
    MapRegistry registry;
    registry.set("HKEY_LOCAL_MACHINE\\Software\\Ports", "COM4", "tcp://192.0.2.1:4001");
    std::vector<std::string> told;
    Win32SerialOpener opener(registry, [&](std::string_view text) { told.emplace_back(text); });
    for (int attempt = 0; attempt < 2; ++attempt) {
        int error = 0;
        EXPECT_EQ(opener.open("\\\\.\\COM4", error), nullptr);
        EXPECT_EQ(error, 2);
    }
    // Two attempts give one notice, because the URL is reported only the first time.
    ASSERT_EQ(told.size(), 1U);
    EXPECT_EQ(told[0].rfind("COM4 (tcp://192.0.2.1:4001): ", 0), 0U);
}

}  // namespace
}  // namespace dravensil
