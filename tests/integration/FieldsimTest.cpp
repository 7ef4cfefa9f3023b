// fieldsim as the integration tests rely on it: libmodbus slaves behind the radio prefix,
// values set and read from outside, faults, plain ports, and its own start and stop.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "integration/Harness.h"
#include "link/WaitForBytes.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/SystemClock.h"
#include "platform/files/IniRegistry.h"
#include "platform/posix/PosixSerialOpener.h"
#include "serial/Frame.h"
#include "serial/OpenComPort.h"

namespace dravensil::itest {
namespace {

using ::testing::HasSubstr;

// COM3 has three stations behind the prefix: station 1 with registers 0..99, station 2, which
// replies without the prefix, and station 9 with a swapped CRC and 0x1234 in register 0. COM4 has
// no prefix, and its station 1 holds registers from address 100, starting with 7 and 8.
constexpr const char* kField = R"(
[[port]]
name = "COM3"

[[port.station]]
id = 1
holding_registers = { count = 100 }

[[port.station]]
id = 2
reply_prefix = false

[[port.station]]
id = 9
crc_order = "swapped"
holding_registers = { count = 10, values = [0x1234] }

[[port]]
name = "COM4"
prefix = false

[[port.station]]
id = 1
holding_registers = { start = 100, count = 10, values = [7, 8] }
)";

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The frame must hold at least two bytes, since its last two are its CRC.
Bytes swapLastTwo(Bytes frame) {
    std::swap(frame[frame.size() - 2], frame[frame.size() - 1]);
    return frame;
}

const Bytes kPrefix{0x0C, 0xAA};  // radio address 12 with the comma marker

// The members are built in declaration order: sim needs dir, and com3 needs sim's port path. Each
// test therefore gets a fresh folder, a fresh fieldsim and a fresh line.
class FieldsimTest : public ::testing::Test {
protected:
    TempDir dir;
    Fieldsim sim{dir, Fieldsim::configArgs(dir, kField)};
    RawLine com3{sim.portPath("COM3")};

    // Sends a request and collects what comes back until the line is quiet; an answer that
    // has not begun within timeout counts as none.
    Bytes exchange(RawLine& line, const Bytes& wire, std::chrono::milliseconds timeout = 2s) {
        line.write(wire);
        // The reply ends at the first 100 ms of silence after it has begun.
        return line.readUntilQuiet(100ms, timeout);
    }
    // What comes back for a request that should stay unanswered.
    Bytes unanswered(RawLine& line, const Bytes& wire) { return exchange(line, wire, 400ms); }
};

TEST_F(FieldsimTest, RegistersSetFromOutsideComeBackBehindTheRequestPrefix) {
    // 100 and 0x00C8 (200) go to registers 0 and 1 and come back as 00 64 00 C8.
    sim.ctl("set COM3:1 hr 0 100 0x00C8");
    const Bytes request = withCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x02});

    EXPECT_EQ(exchange(com3, concat(kPrefix, request)),
              concat(kPrefix, withCrc({0x01, 0x03, 0x04, 0x00, 0x64, 0x00, 0xC8})));
    // last shows the whole request as fieldsim received it, prefix and CRC included, as hex text.
    EXPECT_EQ(sim.ctl("last COM3:1"), "0C AA 01 03 00 00 00 02 C4 0B\n");
}

TEST_F(FieldsimTest, WritesFromTheLineAreReadBackFromOutside) {
    // Function 0x10 writes 0x1234 and 0x5678 to registers 5 and 6, which read back as 4660 and
    // 22136; the reply echoes only the address and the count.
    const Bytes writeRegisters =
        withCrc({0x01, 0x10, 0x00, 0x05, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(exchange(com3, concat(kPrefix, writeRegisters)),
              concat(kPrefix, withCrc({0x01, 0x10, 0x00, 0x05, 0x00, 0x02})));
    EXPECT_EQ(sim.ctl("get COM3:1 hr 5 2"), "4660 22136\n");

    // Station 2 answers without the two reply bytes.
    const Bytes writeCoil = withCrc({0x02, 0x05, 0x00, 0x03, 0xFF, 0x00});
    // The reply to a single-coil write echoes the request, so without station 2's reply prefix it
    // equals writeCoil itself.
    EXPECT_EQ(exchange(com3, concat(kPrefix, writeCoil)), writeCoil);
    // Coil 3, set to on by FF00, is the middle of coils 2..4.
    EXPECT_EQ(sim.ctl("get COM3:2 co 2 3"), "0 1 0\n");
}

TEST_F(FieldsimTest, EachFaultShapesOneReplyAndThenClears) {
    sim.ctl("set COM3:1 hr 0 1 2");
    const Bytes request = concat(kPrefix, withCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x02}));
    const Bytes normal = concat(kPrefix, withCrc({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02}));
    using Check = std::function<bool(const Bytes&)>;
    // The reply without its two CRC bytes, which crc_corrupt must leave unchanged.
    const Bytes body(normal.begin(), normal.end() - 2);
    const std::vector<std::pair<std::string, Check>> cases{
        {"silent", [](const Bytes& got) { return got.empty(); }},
        {"crc_corrupt",
         [&](const Bytes& got) {
             return got.size() == normal.size() && Bytes(got.begin(), got.end() - 2) == body &&
                    got != normal;
         }},
        {"crc", [&](const Bytes& got) { return got.size() == normal.size() && got != normal; }},
        {"exception 2",
         [&](const Bytes& got) {
             return got == concat(kPrefix, withCrc({0x01, 0x83, 0x02}));
         }},
        {"short_reply 3",
         [&](const Bytes& got) { return got == Bytes(normal.begin(), normal.end() - 3); }},
        {"garbage 3",
         [&](const Bytes& got) {
             // The three extra bytes come before the prefix.
             return got == concat({0xA5, 0x5A, 0xFF}, normal);
         }},
        {"delay 200", [&](const Bytes& got) { return got == normal; }},
    };
    for (const auto& [fault, check] : cases) {
        SCOPED_TRACE(fault);
        sim.ctl("fault COM3:1 " + fault + " times 1");
        // A delayed reply is timed from the write: this side may itself be slow to read (a
        // sanitizer build), and then finds the reply waiting.
        const auto sent = std::chrono::steady_clock::now();
        com3.write(request);
        Bytes got;
        if (fault.starts_with("delay")) {
            // The first byte may wait up to 2 s, and the time is measured from the write, so a
            // late reader still sees at least 200 ms.
            got = com3.read(1, 2s);
            EXPECT_GE(std::chrono::steady_clock::now() - sent, 200ms)
                << "a delayed reply came early";
        }
        // For silent only 400 ms are waited, since no reply is expected.
        const Bytes rest = com3.readUntilQuiet(100ms, fault == "silent" ? 400ms : 2s);
        got.insert(got.end(), rest.begin(), rest.end());
        EXPECT_TRUE(check(got)) << ::testing::PrintToString(got);
        // Each fault is followed by a plain request, which must get the normal reply.
        EXPECT_EQ(exchange(com3, request), normal) << "the fault outlived its one request";
    }
    // Seven faulted requests plus seven plain ones make 14 requests, and 13 replies because the
    // silent one got none.
    EXPECT_THAT(sim.ctl("stats"), HasSubstr("COM3:1 requests=14 replies=13 faulted=7 fault=none"));
}

TEST_F(FieldsimTest, LastingFaultHoldsUntilCleared) {
    const Bytes request = concat(kPrefix, withCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
    sim.ctl("fault COM3:1 silent");
    // Without "times" the fault stays: both requests go unanswered and both count as faulted.
    EXPECT_EQ(unanswered(com3, request), Bytes{});
    EXPECT_EQ(unanswered(com3, request), Bytes{});
    EXPECT_THAT(sim.ctl("stats"), HasSubstr("COM3:1 requests=2 replies=0 faulted=2 fault=silent"));
    sim.ctl("fault COM3:1 none");
    // A one-register reply is 9 bytes: 2 prefix, station, function, byte count, 2 data and 2 CRC.
    EXPECT_EQ(exchange(com3, request).size(), 9U);
}

TEST_F(FieldsimTest, RequestsNobodyShouldAnswerStayUnanswered) {
    const Bytes otherStation = withCrc({0x07, 0x03, 0x00, 0x00, 0x00, 0x01});
    Bytes badCrc = withCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    // Flipping the last CRC byte leaves the frame otherwise valid.
    badCrc.back() ^= 0xFF;
    // Swapped-CRC station 9 does not take a request in the Modbus byte order.
    const Bytes modbusOrderToSwapped = withCrc({0x09, 0x03, 0x00, 0x00, 0x00, 0x01});

    for (const Bytes& request : {otherStation, badCrc, modbusOrderToSwapped}) {
        EXPECT_EQ(unanswered(com3, concat(kPrefix, request)), Bytes{});
    }
    // All three frames were seen on COM3, and one of them is counted as unmatched.
    EXPECT_THAT(sim.ctl("stats"), HasSubstr("COM3 frames=3 unmatched=1"));
}

TEST_F(FieldsimTest, RequestsLibmodbusRefusesGetItsExceptionsPromptly) {
    const std::vector<std::pair<Bytes, Bytes>> cases{
        // 126 registers are more than one read may ask for: illegal data value.
        {withCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x7E}), withCrc({0x01, 0x83, 0x03})},
        // Station 1 holds registers 0..99: illegal data address.
        {withCrc({0x01, 0x03, 0x00, 0x63, 0x00, 0x02}), withCrc({0x01, 0x83, 0x02})},
        // A function libmodbus does not know cannot be framed by it and stays unanswered.
        {withCrc({0x01, 0x64, 0x00, 0x00, 0x00, 0x05}), {}},
    };
    const Bytes normal = concat(kPrefix, withCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
    for (const auto& [request, reply] : cases) {
        SCOPED_TRACE(::testing::PrintToString(request));
        // A refused request expects either nothing or its exception behind the prefix.
        const Bytes expected = reply.empty() ? Bytes{} : concat(kPrefix, reply);
        EXPECT_EQ(exchange(com3, concat(kPrefix, request), 400ms), expected);
        // A one-register read after each case shows the line was not left stuck.
        EXPECT_EQ(exchange(com3, normal).size(), 9U) << "the next request was not served";
    }
}

TEST_F(FieldsimTest, SwappedCrcStationAnswersInItsOwnByteOrder) {
    // Station 9's request carries its CRC high byte first, and so does its reply with the
    // configured 0x1234.
    const Bytes request = swapLastTwo(withCrc({0x09, 0x03, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(exchange(com3, concat(kPrefix, request)),
              concat(kPrefix, swapLastTwo(withCrc({0x09, 0x03, 0x02, 0x12, 0x34}))));
}

TEST_F(FieldsimTest, BroadcastWriteReachesEveryStationUnanswered) {
    // Station 0 is a broadcast: function 6 writes 0xBEEF (48879) to register 3 of both COM3
    // stations, and neither replies.
    EXPECT_EQ(unanswered(com3, concat(kPrefix, withCrc({0x00, 0x06, 0x00, 0x03, 0xBE, 0xEF}))),
              Bytes{});
    EXPECT_EQ(sim.ctl("get COM3:1 hr 3"), "48879\n");
    EXPECT_EQ(sim.ctl("get COM3:2 hr 3"), "48879\n");
}

TEST_F(FieldsimTest, ReplyPrefixIsSwitchedPerStation) {
    const Bytes request = withCrc({0x01, 0x01, 0x00, 0x00, 0x00, 0x08});
    const Bytes reply = withCrc({0x01, 0x01, 0x01, 0x05});
    // Coils 0..2 become 1, 0, 1, so reading eight coils gives the single data byte 0x05.
    sim.ctl("set COM3:1 co 0 1 0 1");
    sim.ctl("reply-prefix COM3:1 off");
    EXPECT_EQ(exchange(com3, concat(kPrefix, request)), reply);
    sim.ctl("reply-prefix COM3:1 on");
    // With the reply prefix back on, the reply repeats the request's own two bytes, not a fixed
    // prefix.
    EXPECT_EQ(exchange(com3, concat({0x05, 0x00}, request)), concat({0x05, 0x00}, reply));
}

TEST_F(FieldsimTest, PortWithoutPrefixServesPlainRequestsFromItsStartAddress) {
    RawLine com4(sim.portPath("COM4"));
    // 0x64 is address 100, the start of COM4's area, which holds 7 and 8.
    EXPECT_EQ(exchange(com4, withCrc({0x01, 0x03, 0x00, 0x64, 0x00, 0x02})),
              withCrc({0x01, 0x03, 0x04, 0x00, 0x07, 0x00, 0x08}));
    // Below the configured start address libmodbus answers "illegal data address".
    EXPECT_EQ(exchange(com4, withCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x02})),
              withCrc({0x01, 0x83, 0x02}));
}

TEST_F(FieldsimTest, PlainModbusMasterReadsPortWithoutPrefix) {
    if (!onPath("mbpoll")) {
        GTEST_SKIP() << "mbpoll is not installed";
    }
    const RunResult polled =
        run("/usr/bin/env", {"mbpoll", "-m", "rtu", "-a", "1", "-r", "101", "-c", "2", "-b", "9600",
                             "-P", "none", sim.portPath("COM4"), "-1"});
    EXPECT_EQ(polled.status, 0) << polled.out << polled.err;
    EXPECT_THAT(polled.out, HasSubstr("[101]: \t7"));
    EXPECT_THAT(polled.out, HasSubstr("[102]: \t8"));
}

TEST_F(FieldsimTest, CtlCommandPrintsValuesAndReportsErrors) {
    const std::string fieldsim = binPath("fieldsim");
    sim.ctl("set COM3:1 ir 4 11 12");

    // Input registers 4 and 5 were set to 11 and 12 above.
    const RunResult got = run(fieldsim, {"ctl", sim.socketPath(), "get", "COM3:1", "ir", "4", "2"});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "11 12\n");

    const std::vector<std::pair<std::vector<std::string>, std::string>> refused{
        {{"get", "1", "hr", "0"}, "station 1 is on several ports"},
        {{"get", "COM3:5", "hr", "0"}, "no station COM3:5"},
        {{"set", "COM3:1", "hr", "99", "1", "2"}, "holding registers 99+2 is outside 0..99"},
        {{"set", "COM3:1", "co", "0", "2"}, "value 2 does not fit coils"},
        {{"fault", "COM3:1", "explode"}, "unknown fault 'explode'"},
        {{"fault", "COM3:1", "delay"}, "fault delay needs a number"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
    };
    // Each refused command must exit with status 1 and name its fault on standard error.
    for (const auto& [words, message] : refused) {
        std::vector<std::string> args{"ctl", sim.socketPath()};
        args.insert(args.end(), words.begin(), words.end());
        const RunResult answer = run(fieldsim, args);
        EXPECT_EQ(answer.status, 1) << message;
        EXPECT_THAT(answer.err, HasSubstr(message));
    }
    // A socket that does not exist gives status 2, apart from the refusals.
    EXPECT_EQ(run(fieldsim, {"ctl", dir.file("missing.sock"), "stats"}).status, 2);
}

// The driver's own serial layer against fieldsim: the port found through the registry
// stand-in, requests sent with SendFrame, replies read the way the standard read reads them.
class DriverSerialLayerTest : public ::testing::Test {
protected:
    TempDir dir;
    Fieldsim sim{dir, Fieldsim::configArgs(dir, kField)};
    // The registry is the INI file fieldsim wrote, and the opener finds COM3 through it. reports
    // is declared before port because OpenComPort's report callback writes into it.
    IniRegistry registry{sim.registryPath()};
    PosixSerialOpener opener{registry};
    SystemClock clock;
    std::vector<std::string> reports;
    std::unique_ptr<SerialPort> port = OpenComPort(
        opener, [this](std::string_view m) { reports.emplace_back(m); }, "\\\\.\\COM3", 9600, 8,
        1.0F, "NONE");

    // Sends a function 3 request for two registers from address with crcOrder order.
    void sendReadRequest(std::uint8_t station, std::uint8_t order, std::uint8_t address = 10) {
        // A function 3 read of two registers: station, function, address high byte 0, address,
        // count high 0, count low 2.
        Bytes frame{station, 0x03, 0x00, address, 0x00, 0x02};
        const std::uint16_t crc = Crc16(frame.data(), 6, order);
        // The CRC is appended high byte first, in the byte order chosen by order.
        frame.push_back(static_cast<std::uint8_t>(crc >> 8));
        frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        std::size_t written = 0;
        // Purging first drops any leftover input, so take reads only this request's reply.
        ASSERT_TRUE(port->purge());
        ASSERT_TRUE(SendFrame("12,3", *port, frame.data(), frame.size(), written));
        // Ten bytes went out, two more than the 8-byte frame; the reply's prefix 0C AA carries
        // those two bytes back.
        EXPECT_EQ(written, 10U);
    }

    // Reads n bytes that are already waiting.
    Bytes take(std::size_t n) {
        Bytes bytes(n);
        // A negative read result counts as zero bytes, and the buffer shrinks to what was read.
        bytes.resize(static_cast<std::size_t>(std::max(port->read(bytes.data(), n), 0)));
        return bytes;
    }
};

TEST_F(DriverSerialLayerTest, ReadsRegistersSetFromOutsideInEachCrcOrder) {
    ASSERT_NE(port, nullptr) << (reports.empty() ? "" : reports.back());
    sim.ctl("set COM3:1 hr 10 0x1234 0xABCD");
    struct Case {
        std::uint8_t station;  // 9 expects the CRC high byte first
        std::uint8_t order;    // crcOrder of the request and the reply check
        std::uint8_t address;  // first register read
        Bytes data;            // the two registers as they come
    };
    const std::vector<Case> cases{
        {1, 0, 10, {0x12, 0x34, 0xAB, 0xCD}},
        {1, 1, 10, {0x12, 0x34, 0xAB, 0xCD}},
        {9, 2, 0, {0x12, 0x34, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.order));
        sendReadRequest(c.station, c.order, c.address);
        // 11 bytes: 2 prefix, station, function, byte count, 4 data and 2 CRC.
        ASSERT_GE(waitForBytes(*port, clock, 11, 4000, kReplyWait).count, 11);
        EXPECT_EQ(take(2), (Bytes{0x0C, 0xAA})) << "the reply carries the request's prefix";
        Bytes reply = take(3);
        EXPECT_EQ(reply, (Bytes{c.station, 0x03, 0x04}));
        const Bytes rest = take(6);
        ASSERT_EQ(rest.size(), 6U);
        EXPECT_EQ(Bytes(rest.begin(), rest.end() - 2), c.data);
        reply.insert(reply.end(), rest.begin(), rest.end() - 2);
        // The CRC is recomputed over the 7 bytes from station to data and compared with the two
        // last bytes, high byte first.
        EXPECT_EQ(Crc16(reply.data(), 7, c.order), rest[4] * 256 + rest[5]);
    }
}

TEST_F(DriverSerialLayerTest, FaultsShowAsTheReadSeesThem) {
    ASSERT_NE(port, nullptr) << (reports.empty() ? "" : reports.back());
    sim.ctl("fault COM3:1 silent times 1");
    sendReadRequest(1, 0);
    // After silence nothing arrives within 400 ms.
    EXPECT_EQ(waitForBytes(*port, clock, 3, 400, kReplyWait).count, 0)
        << "silence leaves the queue empty";

    sim.ctl("fault COM3:1 crc_corrupt times 1");
    sendReadRequest(1, 0);
    ASSERT_GE(waitForBytes(*port, clock, 11, 4000, kReplyWait).count, 11);
    const Bytes corrupt = take(11);
    // Skipping the 2 prefix bytes, the CRC over the next 7 bytes no longer matches the reply's
    // last two.
    EXPECT_NE(Crc16(corrupt.data() + 2, 7, 0), corrupt[9] * 256 + corrupt[10]);

    sim.ctl("fault COM3:1 exception 4 times 1");
    sendReadRequest(1, 0);
    // An exception reply is 7 bytes: 2 prefix, station, 0x83, code 4 and 2 CRC.
    ASSERT_GE(waitForBytes(*port, clock, 7, 4000, kReplyWait).count, 7);
    EXPECT_EQ(take(5), (Bytes{0x0C, 0xAA, 0x01, 0x83, 0x04}));
}

TEST(FieldsimProcess, PublishesPortsInTheRegistryAndCleansUpOnStop) {
    TempDir dir;
    // The registry holds an unrelated section, COM3 under a lowercase key, and COM9, so the test
    // can check what fieldsim keeps and what it replaces.
    dir.write("registry.ini",
              "[HKEY_LOCAL_MACHINE\\Software\\Other]\nKeep=yes\n\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Ports]\ncom3=/dev/ttyS2\nCOM9=/dev/ttyUSB0\n");
    Fieldsim sim(dir, {"--port", "COM3", "--station", "1", "--port", "COM4", "--no-prefix"});

    const std::string registry = readFile(sim.registryPath());
    EXPECT_THAT(registry, HasSubstr("[HKEY_LOCAL_MACHINE\\Software\\Other]\nKeep=yes\n"));
    // COM3 now points at fieldsim's port, COM9 is kept, and COM4 is added after it.
    EXPECT_THAT(registry, HasSubstr("COM3=" + sim.portPath("COM3") +
                                    "\nCOM9=/dev/ttyUSB0\nCOM4=" + sim.portPath("COM4") + "\n"));
    EXPECT_THAT(registry, HasSubstr("\\Path_Define]\nReportPath=" + sim.reportPath() + "\n"));
    EXPECT_TRUE(std::filesystem::is_directory(sim.reportPath()));
    EXPECT_THAT(std::filesystem::read_symlink(sim.portPath("COM3")).string(),
                HasSubstr("/dev/pts/"));

    EXPECT_EQ(sim.stop(), 0);
    // symlink_status checks the links themselves, so a link whose target is gone still counts as
    // present.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(sim.portPath("COM3"))));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(sim.portPath("COM4"))));
    EXPECT_FALSE(std::filesystem::exists(sim.socketPath()));
}

TEST(FieldsimProcess, LineClosedAndOpenedAgainIsServedAgain) {
    TempDir dir;
    Fieldsim sim(dir, {"--port", "COM7", "--station", "1"});
    const Bytes request = concat(kPrefix, withCrc({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
    // Station 1 started from the command line replies to a one-register read with 0.
    const Bytes reply = concat(kPrefix, withCrc({0x01, 0x03, 0x02, 0x00, 0x00}));
    for (int round = 0; round < 3; ++round) {
        // Nobody holds the line between rounds, as when the driver closes and re-opens a port.
        RawLine line(sim.portPath("COM7"));
        line.write(request);
        EXPECT_EQ(line.read(reply.size(), 2s), reply) << "round " << round;
    }
}

TEST(FieldsimProcess, ExampleConfigurationStartsAndServesItsValues) {
    TempDir dir;
    // From the source folder the build names: __FILE__ may be relative to the build folder
    // (ccache with a base folder), which is not where ctest runs the test.
    const auto example =
        std::filesystem::path(DRAVENSIL_SOURCE_DIR) / "tools/fieldsim/example.toml";
    Fieldsim sim(dir, {"--config", example.string()});
    // The values come from the example file, not from the test.
    EXPECT_EQ(sim.ctl("get COM3:1 hr 0 3"), "100 200 300\n");
    EXPECT_EQ(sim.ctl("get COM3:1 co 0 4"), "1 0 1 1\n");
    EXPECT_THAT(sim.ctl("stats"),
                HasSubstr("COM3:2 requests=0 replies=0 faulted=0 fault=delay 50"));
    EXPECT_TRUE(std::filesystem::is_symlink(sim.portPath("COM4")));
    // COM6 listens for RFC 2217 on the loopback address, with a port of its own.
    EXPECT_THAT(sim.ctl("ports"), HasSubstr("COM6 rfc2217://127.0.0.1:"));
}

TEST(FieldsimProcess, RefusesBadConfigurationNamingTheFault) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"[[port]]\nname = \"COM3\"\nholding = 5\n", "fieldsim.toml:3: unknown key 'holding'"},
        {"[[port]]\nname = \"COM3\"\n[[port.station]]\nid = 300\n",
         "fieldsim.toml:4: id must be an integer 1..247"},
        {"[[port]]\nname = \"COM3\"\n[[port.station]]\nid = 1\nfault = \"explode\"\n",
         "fieldsim.toml:5: unknown fault 'explode'"},
        {"[[port]]\nname = \"COM3\"\n[[port.station]]\nid = 1\nmodel = \"toaster\"\n",
         "fieldsim.toml:5: unknown station model 'toaster'"},
        {"[[port]]\nname = \"COM0\"\n", "port name 'COM0' is not COM1..COM256"},
        {"[[port]]\nname = \"COM3\"\n[[port.station]]\nid = 1\n[[port.station]]\nid = 1\n",
         "station 1 is given twice on COM3"},
        {"[[port]]\nname = \"COM3\"\n[[port.station]]\nid = 1\n"
         "coils = { start = 65000, count = 1000 }\n",
         "an area reaches beyond address 65535"},
        {"[[port]\n", "fieldsim.toml:1:"},
        {"[[port]]\nname = \"COM3\"\nlisten = \"udp://127.0.0.1:0\"\n",
         "listen 'udp://127.0.0.1:0': unknown scheme 'udp'"},
        {"[[port]]\nname = \"COM3\"\nlisten = \"tcp://localhost:0\"\n",
         "the host must be a numeric address"},
        {"[[port]]\nname = \"COM3\"\nlink = \"/tmp/x\"\nlisten = \"tcp://127.0.0.1:0\"\n",
         "port COM3 has both a link and listen"},
    };
    for (const auto& [toml, message] : cases) {
        // Each case gets its own folder, so no case can pick up another's files.
        TempDir dir;
        const RunResult result = run(binPath("fieldsim"), {"--dir", dir.path(), "--config",
                                                           dir.write("fieldsim.toml", toml)});
        EXPECT_NE(result.status, 0) << toml;
        EXPECT_THAT(result.err, HasSubstr(message)) << toml;
        // fieldsim must fail before it announces "fieldsim ready".
        EXPECT_THAT(result.out, ::testing::Not(HasSubstr("fieldsim ready")));
    }
}

}  // namespace
}  // namespace dravensil::itest
