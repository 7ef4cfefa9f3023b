/*
 * Runs the whole port thread on port 2 through PollFixture's rig: devices go into the in-memory
 * table, COM2's scripted slaves answer, and the recording owner takes grid cells and launcher
 * re-arms. Each test arranges the table, line, host or owner, runs the thread or its set-up and
 * passes, then checks several things. These are the return value, the requests on the line, what
 * was stored into data records, the cell texts, and that the database mutex, table views and line
 * were released. In these tests, a run that serves devices returns 1 and an early end returns 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PollFixture.h"
#include "config/AddonInfo.h"
#include "config/SelfTypeDoc.h"

namespace dravensil::test {
namespace {

class PortThreadTest : public PollFixture {
protected:
    // Closing is scheduled before the thread starts, so the thread runs exactly `passes` poll
    // passes on port 2 and then takes its closing path.
    int Run(int passes) {
        owner.closeAfterPasses(passes);
        return PortThread(env, owner, 2);
    }
};

TEST_F(PortThreadTest, WholeThreadPollsStoresAndReleasesOnClosing) {
    slaves.registers[1] = {0x0102, 0x0304, 0x0506, 0x0708};
    slaves.registers[2] = {0xAAAA, 0xBBBB};
    table.putDevice(1, ReadDevice(1));
    table.putDevice(2, ReadDevice(2, 0x4, 2));
    // The database mutex is fetched before the run so that its lock depth and open handle count
    // can be checked afterwards.
    const auto db = mutexes.mutex(kDbMutexName);

    EXPECT_EQ(Run(5), 1);

    EXPECT_EQ(owner.rearms(), (std::vector<std::uint32_t>{60}));
    EXPECT_EQ(requestsTo(1), 5u);
    EXPECT_EQ(requestsTo(2), 5u);
    const RecordBuffer first = table.record(dataRecord(1));
    // Registers are stored big-endian, two bytes each: 0x0102 becomes bytes 1 and 2, so four
    // registers fill data bytes 0 to 7.
    EXPECT_EQ(std::vector<std::uint8_t>(first.data, first.data + 8),
              (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(first.status, 0);
    // Device 2 has count 2, so only its two registers {0xAAAA, 0xBBBB} are asked for; byte 0 holds
    // the high byte of the first register.
    EXPECT_EQ(table.record(dataRecord(2)).data[0], 0xAA);
    EXPECT_EQ(statusOf(1), "√");
    EXPECT_EQ(statusOf(2), "√");
    // Hidden window: the Read cell counts only the read that brought the device online.
    EXPECT_EQ(owner.cell(row(1), GridColumn::Read), "1");
    // Everything the thread held is released.
    EXPECT_EQ(db->depth(), 0);
    EXPECT_EQ(db->openHandles(), 0);
    EXPECT_EQ(table.openViews(), 0);
    EXPECT_FALSE(line().isOpen());
}

TEST_F(PortThreadTest, SetUpReadiesTheDataLogFileTheFirstLineOfALoggingDeviceGoesTo) {
    // The registry must name a report folder; with an empty path it answers nothing.
    registry.reportPath = "/report/";
    DevDataStruct logging = ReadDevice(1);
    logging.options = kOptionDataLog;
    table.putDevice(1, logging);
    table.putDevice(2, ReadDevice(2));
    SetUpPort();
    // Only device 1 carries kOptionDataLog, so set-up prepares exactly one file and writes nothing
    // to it yet.
    ASSERT_EQ(ini.prepared().size(), 1u);
    EXPECT_TRUE(ini.writes().empty());
    Passes(1);
    ASSERT_FALSE(ini.writes().empty());
    // Every line written during the first pass lands in the file that set-up prepared.
    for (const auto& line : ini.writes())
        EXPECT_EQ(line.path, ini.prepared()[0]);
}

TEST_F(PortThreadTest, EarlyEndsReturnZeroAfterReArmingTheLauncher) {
    struct Case {
        const char* name;
        std::function<void(MemoryDevTable&, FakeMutexProvider&)> arrange;
    };
    // Each case gets its own table, mutexes and owner, but all cases share the clock, opener and
    // host. The checks on line() therefore cover every case together: no case may write to COM2 or
    // leave it open.
    const std::vector<Case> cases = {
        {"empty device range", [](MemoryDevTable&, FakeMutexProvider&) {}},
        {"mutex cannot be opened",
         [](MemoryDevTable& devices, FakeMutexProvider& locks) {
             devices.putDevice(1, ReadDevice());
             locks.failCreateOrOpen(true);
         }},
        {"no device enabled",
         [](MemoryDevTable& devices, FakeMutexProvider&) {
             DevDataStruct rec = ReadDevice();
             rec.enabled = 0;
             devices.putDevice(1, rec);
         }},
        {"only devices of another port",
         [](MemoryDevTable& devices, FakeMutexProvider&) {
             DevDataStruct rec = ReadDevice();
             setFieldText(rec.portPath, "\\\\.\\COM3");
             devices.putDevice(1, rec);
         }},
        {"table cannot be opened",
         [](MemoryDevTable& devices, FakeMutexProvider&) { devices.setOpenFails(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryDevTable devices;
        FakeMutexProvider locks;
        RecordingPortOwner window;
        c.arrange(devices, locks);
        // The empty last argument matches the fixture's env.
        PortEnv local{clock, opener, host, devices, locks, ini, registry, reportFolder, files, ""};
        EXPECT_EQ(PortThread(local, window, 2), 0);
        // Even an early end re-arms the launcher once with 60.
        EXPECT_EQ(window.rearms(), (std::vector<std::uint32_t>{60}));
        EXPECT_TRUE(line().writes().empty());
        EXPECT_EQ(devices.openViews(), 0);
        EXPECT_FALSE(line().isOpen());
    }
}

TEST_F(PortThreadTest, PortOpenIsRetriedEveryThreeSecondsWithClimbingCounter) {
    slaves.registers[1] = {1, 2, 3, 4};
    table.putDevice(3, ReadDevice());
    // The test bears out three failed opens followed by a success: four opens, three "?" status
    // writes, then "√".
    opener.failOpens(kCom2, 5, 3);

    EXPECT_EQ(Run(1), 1);

    EXPECT_EQ(owner.writesTo(row(3), GridColumn::Prompt).at(0), "COM2 open failed[0]!");
    EXPECT_EQ(owner.writesTo(row(3), GridColumn::Prompt).at(2), "COM2 open failed[2]!");
    EXPECT_EQ(owner.writesTo(row(3), GridColumn::Status),
              (std::vector<std::string>{"?", "?", "?", "√"}));
    EXPECT_EQ(opener.opens().size(), 4u);
    // Three waits of 3000 ms each before the fourth open put the virtual clock between 9000 and
    // 10000 ms.
    EXPECT_GE(clock.elapsedMs(), 9000u);
    EXPECT_LT(clock.elapsedMs(), 10000u);
}

// A table kept from an earlier run says the devices were online; while this run cannot open
// their port, the host must not go on seeing them online.
TEST_F(PortThreadTest, PortThatDoesNotOpenStoresItsDevicesOfflineOnce) {
    DevDataStruct neverOffline = ReadDevice(2);
    neverOffline.failLimit = 0;
    DevDataStruct otherPort = ReadDevice(3);
    setFieldText(otherPort.portPath, "\\\\.\\COM4");
    table.putDevice(1, ReadDevice(1));
    table.putDevice(2, neverOffline);
    table.putDevice(3, otherPort);
    // The earlier record has a nonzero data byte, so the offline store can be seen to clear the
    // data: data[0] goes from 0x55 to 0.
    RecordBuffer earlier{};
    earlier.data[0] = 0x55;
    for (const std::uint16_t d : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{3}})
        table.setRecord(dataRecord(d), earlier);
    opener.failOpens(kCom2, 2, 3);

    // No passes run. The stores checked here come only from the failed open attempts.
    EXPECT_EQ(Run(0), 1);

    const auto stores = table.stores(dataRecord(1));
    ASSERT_EQ(stores.size(), 1u) << "stored once, not at every try";
    EXPECT_EQ(stores[0].buffer.status, 1);
    EXPECT_EQ(stores[0].buffer.data[0], 0);
    EXPECT_EQ(table.record(dataRecord(1)).status, 1);
    EXPECT_TRUE(table.stores(dataRecord(2)).empty()) << "failLimit 0 is never reported offline";
    EXPECT_TRUE(table.stores(dataRecord(3)).empty()) << "another port's device";
}

TEST_F(PortThreadTest, OpenRetryCounterStopsAtFiftyThousand) {
    table.putDevice(1, ReadDevice());
    opener.failOpens(kCom2, 5, 50003);
    EXPECT_EQ(Run(0), 1);
    const auto prompts = owner.writesTo(row(1), GridColumn::Prompt);
    // Each failed open writes one prompt. The counter climbs to 50000 and then holds, so writes
    // 50000 to 50002 all show 50000.
    ASSERT_EQ(prompts.size(), 50003u);
    EXPECT_EQ(prompts[49999], "COM2 open failed[49999]!");
    EXPECT_EQ(prompts[50000], "COM2 open failed[50000]!");
    EXPECT_EQ(prompts[50002], "COM2 open failed[50000]!");
}

TEST_F(PortThreadTest, OpenRetryEndsWhenClosingOrHostGone) {
    for (const bool hostGone : {false, true}) {
        SCOPED_TRACE(hostGone ? "host gone" : "closing");
        RecordingPortOwner freshOwner;
        // putDevice runs again on the second iteration for the same device number.
        table.putDevice(1, ReadDevice());
        opener.failOpens(kCom2, 2);
        if (hostGone) {
            host.removeWindow(kHostMainWindowTitle);
        } else {
            freshOwner.setClosing(true);
        }
        EXPECT_EQ(PortThread(env, freshOwner, 2), 0);
        EXPECT_TRUE(freshOwner.writesTo(row(1), GridColumn::Prompt).empty());
        // The retry loop checks closing and the host window before its first wait, so no time
        // passes and no prompt is written.
        EXPECT_EQ(clock.elapsedMs(), 0u);
        // The window is put back so that the next iteration, and the fixture, starts with the host
        // present.
        host.addWindow(std::string(kHostMainWindowTitle));
    }
}

TEST_F(PortThreadTest, CycleEndsAtOnceWithoutTheHostMainWindow) {
    table.putDevice(1, ReadDevice());
    host.removeWindow(kHostMainWindowTitle);
    // A missing main window ends the cycle before any request is sent or visibility is read, yet
    // the thread still returns 1.
    EXPECT_EQ(PortThread(env, owner, 2), 1);
    EXPECT_TRUE(line().writes().empty());
    EXPECT_EQ(owner.visibilityReads(), 0);
}

TEST_F(PortThreadTest, StationSelectsCrcOrderAndKindsFixTheAddressBase) {
    struct Case {
        std::uint16_t tableStation;
        std::int32_t kind;
        std::uint16_t addressBase;
        std::vector<std::uint8_t> request;  // behind the radio prefix
    };
    // 1005 and 2005 both address station 5, but only the 2000 range swaps the CRC bytes. 1000
    // addresses station 0. 3005 is 0x0BBD, and it goes out as its low byte 0xBD. Kind 0x100 reads
    // 64 coils (4 words × 16) from address 9, one below startAddress 10. Kind 0x2000 sends address
    // 10 although its record asks for base 1.
    const std::vector<Case> cases = {
        {1005, 0x4, 0, {0x05, 0x03, 0x00, 0x0A, 0x00, 0x04}},
        {2005, 0x4, 0, {0x05, 0x03, 0x00, 0x0A, 0x00, 0x04}},
        {3005, 0x4, 0, {0xBD, 0x03, 0x00, 0x0A, 0x00, 0x04}},
        {1000, 0x4, 0, {0x00, 0x03, 0x00, 0x0A, 0x00, 0x04}},
        {1, 0x100, 0, {0x01, 0x01, 0x00, 0x09, 0x00, 0x40}},
        {1, 0x2000, 1, {0x01, 0x03, 0x00, 0x0A, 0x00, 0x04}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        DevDataStruct rec = ReadDevice(cases[i].tableStation, cases[i].kind);
        rec.startAddress = 10;
        rec.addressBase = cases[i].addressBase;
        rec.failLimit = 1;
        table.putDevice(static_cast<std::uint16_t>(i + 1), rec);
    }
    EXPECT_EQ(Run(1), 1);
    const auto writes = line().writes();
    // One pass sends exactly one request per device, in device order.
    ASSERT_EQ(writes.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // Bytes 0 and 1 are the radio prefix and bytes 8 and 9 are the CRC, so bytes 2 to 7 are
        // the request proper.
        const std::vector<std::uint8_t> body(writes[i].begin() + 2, writes[i].begin() + 8);
        EXPECT_EQ(body, cases[i].request);
        const std::uint16_t crc = Crc16(body.data(), 6, 0);
        const bool swapped = cases[i].tableStation / 1000 == 2;
        EXPECT_EQ(writes[i][8], swapped ? (crc & 0xFF) : (crc >> 8));
        EXPECT_EQ(writes[i][9], swapped ? (crc >> 8) : (crc & 0xFF));
    }
}

TEST_F(PortThreadTest, UnservableKindsAreDroppedAndThePortKeepsTheFirstDevicesSettings) {
    DevDataStruct selfDefined = ReadDevice(1, 0x80);
    selfDefined.baudRate = 19200;
    table.putDevice(1, selfDefined);             // first enabled: opens the port, then dropped
    table.putDevice(2, ReadDevice(2, 0x80000));  // dropped, keeps its place in the count
    DevDataStruct plain = ReadDevice(3);
    plain.failLimit = 1;
    table.putDevice(3, plain);
    // A silent station makes device 3 fail, so that the hold-back after one failure (failLimit 1)
    // becomes visible.
    slaves.silent.insert(3);

    SetUpPort();
    Passes(103);
    // The line keeps the first enabled device's baud rate even though that device is dropped
    // afterwards.
    EXPECT_EQ(line().settings().baudRate, 19200u);
    EXPECT_EQ(requestsTo(1), 0u);
    EXPECT_EQ(requestsTo(2), 0u);
    // Held back after the first failure by 100 + ordinal visits: ordinal 2 (the self-defined
    // device gave its place back, the add-on device did not), so polled again at pass 104.
    EXPECT_EQ(requestsTo(3), 1u);
    Passes(1);
    EXPECT_EQ(requestsTo(3), 2u);
}

TEST_F(PortThreadTest, SelfDefinedAndAddonDevicesWithUsableConfigurationAreServed) {
    CKsSelfTypeDoc type;
    type.version = 101;
    type.driverName = "Dravensil";
    type.entries[0].entryUsed = 1;
    type.entries[0].entryStation = 1;
    type.entries[0].entryArea = 2;
    type.entries[0].entryFormat = 2;
    type.entries[0].entryCount = 2;
    // The self-type document is stored under this file name; device 1 (kind 0x80) is served once
    // it is present.
    files.put("MyFile/SelfType.002", SerializeSelfTypeFile(type));
    table.putDevice(1, ReadDevice(1, 0x80));
    // MemoryIni looks values up by key alone, so section and file path play no part in this
    // lookup.
    ini.set("D0003", "  7;9;  ");
    table.putDevice(2, ReadDevice(2, 0x80000));
    table.putDevice(3, ReadDevice(3, 0x200000));  // no entry: dropped

    PortContext& port = SetUpPort();
    EXPECT_TRUE(port.dev(1).served());
    EXPECT_TRUE(port.dev(2).served());
    EXPECT_FALSE(port.dev(3).served());
    // head1 comes from the add-on configuration that set-up built for device 2.
    EXPECT_EQ(port.dev(2).addonInfo->head1, 4);
    Passes(1);
    std::vector<std::uint8_t> functions;
    for (const auto& written : line().writes())
        functions.push_back(written[3]);
    // The self-defined entry is read, then the address list is asked for (and, unanswered,
    // retried at once).
    ASSERT_GE(functions.size(), 2u);
    EXPECT_EQ(functions[0], 3);
    EXPECT_EQ(functions[1], 0x64);
}

TEST(SelfDefinedPromptTest, GrowingTextIsShownOnlyWhileTheWindowIsVisible) {
    struct Case {
        bool visible;
        std::vector<std::string> prompts;  // the Prompt cell's writes in the first pass
    };
    // The read shows its text entry by entry, then the bookkeeping shows the whole text.
    for (const Case& c : {Case{true, {"[0", "[00", "[00]", "[00]"}}, Case{false, {"[00]"}}}) {
        SCOPED_TRACE(c.visible);
        // A fresh rig per case keeps the Prompt writes of the two cases apart, since this test has
        // no fixture.
        PortRig rig;
        CKsSelfTypeDoc type;
        type.version = 101;
        type.driverName = "Dravensil";
        for (std::uint8_t i = 0; i < 2; ++i) {
            type.entries[i].entryUsed = 1;
            type.entries[i].entryStation = static_cast<std::uint8_t>(i + 1);
            type.entries[i].entryArea = 2;
            type.entries[i].entryFormat = 2;
            type.entries[i].entryCount = 2;
        }
        rig.files.put("MyFile/SelfType.002", SerializeSelfTypeFile(type));
        rig.table.putDevice(1, ReadDevice(1, 0x80));
        // Both entry stations are silent, so the read shows one entry at a time without any data
        // arriving.
        rig.slaves.silent = {1, 2};
        rig.owner.setVisible(c.visible);
        rig.SetUpPort();
        rig.Passes(1);
        EXPECT_EQ(rig.owner.writesTo(rig.row(1), GridColumn::Prompt), c.prompts);
    }
}

TEST_F(PortThreadTest, DevicesNumberedOutsideOneTo1999AreDroppedWithAMessage) {
    // A table filled by other means than the table tool: device 0's data record would be the
    // on-demand record, device 2000's data record another device's store gate.
    host.addWindow(std::string(kCommWindowTitleEnglish));
    slaves.registers[1] = {1, 2, 3, 4};
    table.putDevice(0, ReadDevice(1));
    table.putDevice(5, ReadDevice(2));
    table.putDevice(2000, ReadDevice(3));

    PortContext& port = SetUpPort();
    EXPECT_FALSE(port.dev(0).served());
    EXPECT_TRUE(port.dev(5).served());
    EXPECT_FALSE(port.dev(2000).served());
    EXPECT_EQ(promptOf(0), "device 0 outside 1..1999: not served");
    EXPECT_EQ(promptOf(2000), "device 2000 outside 1..1999: not served");
    std::vector<std::string> messages;
    // Messages reach the host as copy-data records with kMessageRecordCode, and each is prefixed
    // with the driver name in brackets.
    for (const auto& record : host.copyDataWith(kMessageRecordCode)) {
        if (record.text().find("not served") != std::string::npos)
            messages.push_back(record.text());
    }
    EXPECT_EQ(messages,
              (std::vector<std::string>{"[Dravensil]device 0 outside 1..1999: not served",
                                        "[Dravensil]device 2000 outside 1..1999: not served"}));

    Passes(1);
    // Device 0 used station 1 and device 2000 used station 3. Neither is polled; only device 5 at
    // station 2 is.
    EXPECT_EQ(requestsTo(1), 0u);
    EXPECT_EQ(requestsTo(2), 1u);
    EXPECT_EQ(requestsTo(3), 0u);
    EXPECT_TRUE(table.stores(kOnDemandRecord).empty()) << "record 0 is no device's";
}

TEST_F(PortThreadTest, AllDevicesUnservableEndsTheThread) {
    table.putDevice(1, ReadDevice(1, 0x80));
    // A table whose only enabled device cannot be served ends the thread with 0 and leaves the
    // line closed.
    EXPECT_EQ(Run(1), 0);
    EXPECT_FALSE(line().isOpen());
}

}  // namespace
}  // namespace dravensil::test
