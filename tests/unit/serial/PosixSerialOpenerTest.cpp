/*
 * Tests how the POSIX opener maps \\.\COMn device paths to terminal nodes, and the error codes it
 * gives. comPortNumber parses n, nodeOf looks n up in a MapRegistry with a ttyS fallback, and open
 * turns failures into codes.
 */
#include "platform/posix/PosixSerialOpener.h"

#include <gtest/gtest.h>

#include "fakes/MapRegistry.h"

#include <map>
#include <string>

namespace dravensil {
namespace {

TEST(ComPortNumber, AcceptsOnlyTheDeviceFormWithNumbersOneTo256) {
    // The number must be 1 to 256 with no leading zero; lower-case "com" passes, while bare "COM3"
    // and other forms do not.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"\\\\.\\COM1", 1},    {"\\\\.\\COM256", 256}, {"\\\\.\\com3", 3},  {"\\\\.\\COM0", {}},
        {"\\\\.\\COM257", {}}, {"\\\\.\\COM03", {}},   {"\\\\.\\COM", {}},  {"\\\\.\\COM1a", {}},
        {"COM3", {}},          {"/dev/ttyUSB0", {}},   {"\\\\.\\LPT1", {}}, {"", {}},
        {"\\\\.\\COM-1", {}},  {"\\\\.\\COM1000", {}},
    };
    for (const auto& [path, number] : cases) {
        EXPECT_EQ(comPortNumber(path), number) << path;
    }
}

TEST(PosixSerialOpener, PortsEntryNamesTheNodeElseTtySOfNumberMinusOne) {
    MapRegistry registry;
    registry.values["HKEY_LOCAL_MACHINE\\Software\\Ports|COM3"] = "/dev/serial/by-id/usb-x";
    PosixSerialOpener opener(registry);
    EXPECT_EQ(opener.nodeOf("\\\\.\\COM3"), "/dev/serial/by-id/usb-x");
    // With no Ports entry, COM4 maps to /dev/ttyS3, one below its number.
    EXPECT_EQ(opener.nodeOf("\\\\.\\COM4"), "/dev/ttyS3");
    EXPECT_EQ(opener.nodeOf("\\\\.\\COM1"), "/dev/ttyS0");
    EXPECT_EQ(opener.nodeOf("/dev/ttyS0"), std::nullopt);
}

TEST(PosixSerialOpener, PathOfAnotherFormDoesNotExist) {
    MapRegistry registry;
    PosixSerialOpener opener(registry);
    int errorCode = 0;
    EXPECT_EQ(opener.open("/dev/null", errorCode), nullptr);
    EXPECT_EQ(errorCode, 2);
}

TEST(PosixSerialOpener, MissingNodeIsErrorTwoAndNonTerminalIsItsErrno) {
    MapRegistry registry;
    // A node that does not exist gives 2, the same as an unknown port. A node that opens but is no
    // terminal, such as /dev/null, gives errno ENOTTY.
    registry.values["HKEY_LOCAL_MACHINE\\Software\\Ports|COM9"] = "/nonexistent/dravensil-tty";
    registry.values["HKEY_LOCAL_MACHINE\\Software\\Ports|COM10"] = "/dev/null";
    PosixSerialOpener opener(registry);
    int errorCode = 0;
    EXPECT_EQ(opener.open("\\\\.\\COM9", errorCode), nullptr);
    EXPECT_EQ(errorCode, 2);
    EXPECT_EQ(opener.open("\\\\.\\COM10", errorCode), nullptr);
    EXPECT_EQ(errorCode, ENOTTY);
}

}  // namespace
}  // namespace dravensil
