/*
 * Checks comNumberOfPath, which accepts only the exact "\\.\COMn" form with n from 1 to 256,
 * written in upper case with no leading zero and nothing before or after. It also checks
 * PortTable, whose slot n − 1 records the port number and owner for COMn.
 */
#include "app/PortTable.h"

#include <gtest/gtest.h>

#include <string>

namespace dravensil {
namespace {

struct PathCase {
    std::string path;
    std::uint16_t expected;
};

TEST(PortTable, OnlyExactWindowsPortPathsNameAPort) {
    // Lower case, leading zeros, trailing spaces, text before the prefix, a missing number and a
    // number out of range all give 0.
    const PathCase cases[] = {
        {"\\\\.\\COM1", 1},    {"\\\\.\\COM3", 3},   {"\\\\.\\COM256", 256}, {"COM3", 0},
        {"\\\\.\\COM0", 0},    {"\\\\.\\COM257", 0}, {"\\\\.\\COM03", 0},    {"\\\\.\\com3", 0},
        {"\\\\.\\COM3 ", 0},   {"x\\\\.\\COM3", 0},  {"\\\\.\\COM", 0},      {"", 0},
        {"/dev/ttyS2COM3", 0}, {"\\\\.\\COM-1", 0},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(comNumberOfPath(c.path), c.expected) << c.path;
    }
}

TEST(PortTable, MarksSlotByComNumberOnceForSeveralDevices) {
    PortTable table;
    PortOwner* const owner = reinterpret_cast<PortOwner*>(0x1000);
    // Marking the same port twice succeeds both times; a path that names no port returns false and
    // marks nothing.
    EXPECT_TRUE(table.markPort("\\\\.\\COM256", owner));
    EXPECT_TRUE(table.markPort("\\\\.\\COM2", owner));
    EXPECT_TRUE(table.markPort("\\\\.\\COM2", owner));
    EXPECT_FALSE(table.markPort("COM5", owner));

    EXPECT_EQ(table.slot(255).portNumber, 256);
    EXPECT_EQ(table.slot(255).owner, owner);
    EXPECT_EQ(table.slot(1).portNumber, 2);
    EXPECT_EQ(table.slot(4).portNumber, 0);

    // clear resets both the port number and the owner of each slot checked.
    table.clear();
    EXPECT_EQ(table.slot(1).portNumber, 0);
    EXPECT_EQ(table.slot(1).owner, nullptr);
}

}  // namespace
}  // namespace dravensil
