// A write the host places in the table reaches the slave with the values the host placed: the
// host places it as it does in the field (values, request record, summary flags; no hold), and
// the poll cycle, the table's record roles and the write command keep it whole until it is sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PollFixture.h"

namespace dravensil::test {
namespace {

// Passes until device d's request has been taken (its request byte cleared), at most limit.
int PassesUntilTaken(PortRig& rig, std::uint16_t d, int limit) {
    for (int pass = 1; pass <= limit; ++pass) {
        rig.Passes(1);
        if (rig.table.record(writeRequestRecord(d)).request == 0)
            return pass;
    }
    return limit + 1;
}

// The values of every register write (function 16) the slave got, in order.
std::vector<std::vector<std::uint8_t>> RegisterWrites(PortRig& rig) {
    std::vector<std::vector<std::uint8_t>> values;
    for (const auto& w : rig.line().writes()) {
        if (w.size() > 11 && w[3] == 16)
            values.emplace_back(w.begin() + 9, w.end() - 2);
    }
    return values;
}

DevDataStruct ModeDevice(std::uint8_t mode, std::uint16_t station = 1, std::int32_t kind = 0x4,
                         std::uint16_t count = 4) {
    DevDataStruct rec = ReadDevice(station, kind, count);
    rec.mode = mode;
    return rec;
}

TEST(PendingWriteTest, HostWriteWithoutHoldReachesTheSlaveTenTimesInARow) {
    struct Case {
        const char* what;
        DevDataStruct device;
        // The request of round i: start byte, values, mask; then what the slave must hold.
        std::uint16_t start;
        std::vector<std::uint8_t> (*values)(int round);
        std::vector<std::uint8_t> mask;
        void (*check)(ModbusSlaves& slaves, int round);
    };
    DevDataStruct coils = ModeDevice(1, 1, 0x1, 2);
    coils.unitSelector = 1;
    const std::vector<Case> cases = {
        {"register write",
         ModeDevice(1),
         2,
         [](int round) {
             return std::vector<std::uint8_t>{0x01, static_cast<std::uint8_t>(0x10 + round)};
         },
         {},
         [](ModbusSlaves& slaves, int round) {
             EXPECT_EQ(slaves.registers[1].at(1), 0x0110 + round);
             EXPECT_EQ(slaves.registers[1].at(0), 0x1111) << "nothing beyond the range";
         }},
        {"masked coil write",
         coils,
         0,
         [](int round) {
             return std::vector<std::uint8_t>{
                 static_cast<std::uint8_t>(round % 2 == 0 ? 0x01 : 0x04)};
         },
         {0x05},
         [](ModbusSlaves& slaves, int round) {
             EXPECT_EQ(slaves.coils[1].at(0), round % 2 == 0 ? 1 : 0);
             EXPECT_EQ(slaves.coils[1].at(2), round % 2 == 0 ? 0 : 1);
             EXPECT_EQ(slaves.coils[1].at(7), 1) << "a coil outside the mask stays";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PortRig rig;
        rig.slaves.registers[1] = {0x1111, 0x2222, 0x3333, 0x4444};
        rig.slaves.coils[1] = {0, 1, 1, 0, 0, 0, 0, 1};
        rig.table.putDevice(1, c.device);
        rig.SetUpPort();
        rig.Passes(2);
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(round);
            rig.PlaceWriteRequest(1, c.start, c.values(round), c.mask);
            EXPECT_LE(PassesUntilTaken(rig, 1, 3), 3);
            c.check(rig.slaves, round);
            rig.Passes(1);  // the device is polled on, every pass
        }
        EXPECT_EQ(rig.owner.cell(rig.row(1), GridColumn::Write), "10");
    }
}

TEST(PendingWriteTest, OutageNeverTurnsAWaitingWriteIntoZeros) {
    PortRig rig;
    rig.slaves.registers[1] = {11, 22, 33, 44};
    rig.table.putDevice(1, ModeDevice(1));
    rig.SetUpPort();
    rig.Passes(1);
    ASSERT_EQ(rig.statusOf(1), "√");

    // The slave falls silent; the host places a write before the driver has noticed.
    rig.slaves.silent.insert(1);
    rig.PlaceWriteRequest(1, 2, {0x01, 0xF4});
    rig.Passes(1);
    EXPECT_EQ(rig.statusOf(1), "×");
    ASSERT_EQ(rig.offlineStores(1), 1u);
    const RecordBuffer offline = rig.table.record(dataRecord(1));
    EXPECT_EQ(offline.status, 1) << "the host sees the device offline";
    EXPECT_EQ(offline.data[2], 0x01) << "and keeps the values it placed";
    EXPECT_EQ(offline.data[3], 0xF4);

    rig.slaves.silent.clear();
    EXPECT_LE(PassesUntilTaken(rig, 1, 120), 120);
    EXPECT_EQ(rig.slaves.registers[1].at(1), 500);
    for (const auto& values : RegisterWrites(rig))
        EXPECT_EQ(values, (std::vector<std::uint8_t>{0x01, 0xF4}));
    EXPECT_EQ(rig.statusOf(1), "√");
}

TEST(PendingWriteTest, WriteOnlyDeviceComingBackKeepsAWaitingRequest) {
    struct Case {
        const char* what;
        bool readSibling;  // a read device of the same station goes offline first
    };
    for (const Case& c :
         {Case{"request waiting at start", false}, Case{"read sibling went offline", true}}) {
        SCOPED_TRACE(c.what);
        PortRig rig;
        rig.slaves.registers[1] = {1, 2, 3, 4, 5, 6, 7, 8};
        const std::uint16_t out = c.readSibling ? 2 : 1;
        if (c.readSibling)
            rig.table.putDevice(1, ReadDevice(1));
        DevDataStruct writeOnly = ModeDevice(3);
        writeOnly.startAddress = 4;
        writeOnly.period = 2;  // due at passes 1, 3, 5, ...
        rig.table.putDevice(out, writeOnly);
        if (!c.readSibling)
            rig.PlaceWriteRequest(out, 0, {0x00, 0x63});
        rig.SetUpPort();
        if (c.readSibling) {
            rig.Passes(1);
            ASSERT_EQ(rig.statusOf(out), "√");
            // The station stops answering register reads: the read device goes offline and
            // drops its write-only sibling, which is not due in this pass.
            rig.slaves.refused.insert(3);
            rig.Passes(1);
            ASSERT_EQ(rig.statusOf(1), "×");
            ASSERT_NE(rig.ctx->dev(out).failCount, 0);
            rig.PlaceWriteRequest(out, 0, {0x00, 0x63});
        }
        EXPECT_LE(PassesUntilTaken(rig, out, 2), 2);
        EXPECT_EQ(rig.slaves.registers[1].at(4), 0x63);
        EXPECT_EQ(rig.table.stores(writeResultGoodRecord(out)).size(), 1u);
        EXPECT_EQ(rig.table.record(kWriteSummaryRecord).data[out], 0);
    }
}

TEST(PendingWriteTest, DevicesBeyondTheSummaryGetTheirWrites) {
    struct Case {
        std::uint16_t device;
        std::uint8_t mode;
    };
    for (const Case& c : {Case{1500, 1}, Case{1999, 3}}) {
        SCOPED_TRACE(c.device);
        PortRig rig;
        rig.slaves.registers[1] = {1, 2, 3, 4};
        rig.table.putDevice(c.device, ModeDevice(c.mode));
        rig.SetUpPort();
        rig.Passes(1);
        rig.PlaceWriteRequest(c.device, 0, {0x12, 0x34});
        ASSERT_EQ(rig.table.record(kWriteSummaryRecord).data[0], 1);
        EXPECT_LE(PassesUntilTaken(rig, c.device, 2), 2);
        EXPECT_EQ(rig.slaves.registers[1].at(0), 0x1234);
        EXPECT_EQ(rig.table.stores(writeResultGoodRecord(c.device)).size(), 1u);
    }
}

}  // namespace
}  // namespace dravensil::test
