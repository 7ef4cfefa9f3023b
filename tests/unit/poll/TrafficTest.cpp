/*
 * Tests how traffic is recorded. FrameRecordText formats a frame as a tagged header and rows of
 * hex bytes. CommDataToHost and CommMsgToHost send frame and message records to a host window
 * found by title, and messages go to standard error when no window exists. DataLogWrite appends
 * frames as timed lines to per-device log files, one per ten minutes, in the temp folder under the
 * report path. ReportFolder reads that path from the registry and keeps it. Fakes stand in for the
 * host, the clocks and the registry, so each test can check the exact records, lines and files.
 */
#include "link/Traffic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "fakes/RecordingHostLink.h"
#include "fakes/VirtualClock.h"
#include "platform/files/IniFiles.h"
#include "serial/Frame.h"

namespace dravensil {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The two window titles the records look for; the Chinese one wins when both exist.
const std::string kChineseTitle = "[通讯数据信息]......";
const std::string kEnglishTitle = "[Communications data information]......";

// Byte i holds i modulo 256, so each printed byte shows its index: byte 1049 (0x419) prints as 19.
Bytes countingBytes(std::size_t n) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    return bytes;
}

// Each search restarts one past the last match, so overlapping matches are counted too.
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + 1)) {
        ++count;
    }
    return count;
}

// Device index 0 shows as D0001; the count is four decimal digits, and each byte is a space and
// two hex digits.
TEST(FrameRecordText, ThreeReceivedBytes) {
    const Bytes bytes = {0x01, 0x03, 0x14};
    EXPECT_EQ(FrameRecordText(0, kDriverName, FrameDirection::Received, bytes.data(), 3),
              "[D0001][Dravensil][<<][0003]:\r\n 01 03 14 \r\n");
}

// Ten bytes per group with an extra gap before each tenth byte, and a line break instead of a gap
// before byte 100 (0x64).
TEST(FrameRecordText, HundredTwentyBytesBreakBeforeByteHundredAndGroupByTen) {
    const Bytes bytes = countingBytes(120);
    const std::string text =
        FrameRecordText(9, kDriverName, FrameDirection::Sent, bytes.data(), bytes.size());
    EXPECT_TRUE(text.starts_with("[D0010][Dravensil][>>][0120]:\r\n 00 01 02")) << text;
    EXPECT_NE(text.find("08 09   0A 0B"), std::string::npos);
    EXPECT_NE(text.find("59   5A"), std::string::npos);
    EXPECT_NE(text.find("62 63 \r\n 64 65"), std::string::npos);
    EXPECT_NE(text.find("6D   6E"), std::string::npos);
    EXPECT_TRUE(text.ends_with("76 77 \r\n"));
    EXPECT_EQ(occurrences(text, "\r\n"), 3U);
    EXPECT_EQ(occurrences(text, "   "), 10U);  // before bytes 10..90 and 110
    // Header 29 (7+11+4+6+1), two "\r\n " of 3, ten gaps of 2 extra, 120 bytes of 3, and a final
    // "\r\n".
    EXPECT_EQ(text.size(), 29U + 3 + 3 + 10 * 2 + 120 * 3 + 2);
}

// A full receive buffer fits; a transmit-buffer frame is cut at a whole byte, still shows its full
// count of 2000, and ends at most 8 bytes short of the record buffer with its zero.
TEST(FrameRecordText, LongestReceiveBufferFitsAndLongerFramesAreCutAtWholeBytes) {
    const Bytes received = countingBytes(kReceiveBufferSize);
    const std::string whole =
        FrameRecordText(0, kDriverName, FrameDirection::Received, received.data(), received.size());
    EXPECT_TRUE(whole.ends_with("19 \r\n"));  // byte 1049 = 0x419
    EXPECT_LT(whole.size(), kFrameRecordBufferSize);

    const Bytes sent(kTransmitBufferSize, 0xAB);
    const std::string cut =
        FrameRecordText(0, kDriverName, FrameDirection::Sent, sent.data(), sent.size());
    EXPECT_LE(cut.size() + 1, kFrameRecordBufferSize);
    EXPECT_GT(cut.size() + 1, kFrameRecordBufferSize - 8);
    EXPECT_TRUE(cut.starts_with("[D0001][Dravensil][>>][2000]:"));
    EXPECT_TRUE(cut.ends_with("AB \r\n"));
}

class CommRecordsTest : public ::testing::Test {
protected:
    RecordingHostLink host;
    VirtualClock clock;
};

// The Chinese-titled window is chosen even though the English one was added first; the record
// carries the text plus a trailing zero.
TEST_F(CommRecordsTest, FrameRecordGoesToTheChineseTitledWindowFirstWithItsZero) {
    host.addWindow(kEnglishTitle);
    host.addWindow(kChineseTitle);
    const Bytes bytes = {0x01, 0x03, 0x14};
    CommDataToHost(host, 0, kDriverName, FrameDirection::Received, bytes.data(), bytes.size());
    const auto records = host.copyData();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].title, kChineseTitle);
    EXPECT_EQ(records[0].dwData, 711211U);
    const std::string text = "[D0001][Dravensil][<<][0003]:\r\n 01 03 14 \r\n";
    ASSERT_EQ(records[0].bytes.size(), text.size() + 1);
    EXPECT_EQ(records[0].bytes.back(), 0);
    EXPECT_EQ(records[0].text(), text);
}

// Frame and message records both fall back to the English-titled window.
TEST_F(CommRecordsTest, EnglishTitledWindowServesWhenTheChineseOneIsMissing) {
    host.addWindow(kEnglishTitle);
    const Bytes bytes = {0x05};
    CommDataToHost(host, 1, kDriverName, FrameDirection::Sent, bytes.data(), 1);
    CommMsgToHost(host, clock, "Dravensil", "hello");
    const auto records = host.copyData();
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].title, kEnglishTitle);
    EXPECT_EQ(records[1].title, kEnglishTitle);
}

// Nothing is sent without a window, and nothing for a zero-length frame even with one.
TEST_F(CommRecordsTest, NoRecordWithoutWindowOrForAnEmptyFrame) {
    const Bytes bytes = {0x01};
    CommDataToHost(host, 0, kDriverName, FrameDirection::Sent, bytes.data(), 1);
    CommMsgToHost(host, clock, "Dravensil", "x");
    host.addWindow(kChineseTitle);
    CommDataToHost(host, 0, kDriverName, FrameDirection::Sent, bytes.data(), 0);
    EXPECT_TRUE(host.copyData().empty());
}

// "[name]" plus the text, zero-padded to a fixed 100 bytes.
TEST_F(CommRecordsTest, MessageRecordIsAlwaysHundredZeroFilledBytes) {
    host.addWindow(kChineseTitle);
    CommMsgToHost(host, clock, "Dravensil", "\\\\.\\COM7 not exist!");
    const auto records = host.copyData();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].dwData, 711212U);
    ASSERT_EQ(records[0].bytes.size(), 100U);
    EXPECT_EQ(records[0].text(), "[Dravensil]\\\\.\\COM7 not exist!");
    for (std::size_t i = records[0].text().size(); i < 100; ++i) {
        ASSERT_EQ(records[0].bytes[i], 0) << i;
    }
}

// 200 x's keep 88, because 11+88=99 and byte 99 stays zero.
TEST_F(CommRecordsTest, LongMessageIsCutTo99BytesWithoutSplittingADoubleByteCharacter) {
    host.addWindow(kChineseTitle);
    CommMsgToHost(host, clock, "Dravensil", std::string(200, 'x'));
    // "[Dravensil]" is 11 bytes: 86 ASCII bytes and a GBK character fill the 99 exactly.
    CommMsgToHost(host, clock, "Dravensil", std::string(86, 'y') + "\xC5\xBC" + "z");
    // One ASCII byte more leaves the character's trail byte outside: the whole character goes.
    CommMsgToHost(host, clock, "Dravensil", std::string(87, 'y') + "\xC5\xBC");
    const auto records = host.copyData();
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(records[0].text(), "[Dravensil]" + std::string(88, 'x'));
    EXPECT_EQ(records[0].bytes[99], 0);
    EXPECT_EQ(records[1].text(), "[Dravensil]" + std::string(86, 'y') + "\xC5\xBC");
    EXPECT_EQ(records[2].text(), "[Dravensil]" + std::string(87, 'y'));
}

// Registry whose report path the test sets; counts the reads.
class TestRegistry final : public Registry {
public:
    // Only the fixed key path and value name with a non-empty reportPath give an answer; every
    // call is counted, misses included.
    std::optional<std::string> readString(std::string_view keyPath,
                                          std::string_view valueName) override {
        ++reads;
        if (keyPath != "HKEY_LOCAL_MACHINE\\Software\\ULMAR_USER\\Ulmar_System_Cfg\\Path_Define" ||
            valueName != "ReportPath" || reportPath.empty()) {
            return std::nullopt;
        }
        return reportPath;
    }
    std::string reportPath;
    // Atomic because the ReportFolder test calls from eight threads.
    std::atomic<int> reads{0};
};

// A clock standing still at a set time, for lines that must share one millisecond.
class StoppedClock final : public Clock {
public:
    // sleepMs does nothing and the time never moves, so two lines share one millisecond.
    explicit StoppedClock(LocalTime at) : at_(at) {}
    void sleepMs(std::uint32_t) override {}
    LocalTime localNow() override { return at_; }
    std::uint64_t monotonicMs() override { return 0; }
    std::int64_t unixMs() override { return 0; }

private:
    LocalTime at_;
};

// A fixed day with the given time of day, which the log file names below follow.
LocalTime at(int hour, int minute, int second, int millisecond) {
    LocalTime t;
    t.year = 2021;
    t.month = 3;
    t.day = 5;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.millisecond = millisecond;
    return t;
}

// Each line has a timestamp to the millisecond and "[name]"; CR and LF each become a space, and
// long text is cut as in the host record.
TEST(CommMessageMirror, WithoutTheWindowEachMessageIsOneTimedLineOnStandardError) {
    RecordingHostLink host;
    VirtualClock clock(at(7, 5, 3, 42));
    testing::internal::CaptureStderr();
    CommMsgToHost(host, clock, "Dravensil", "\\\\.\\COM7 not exist!");
    CommMsgToHost(host, clock, "Dravensil", "line\r\nbreak \xC3\xFC");  // GBK for 命
    CommMsgToHost(host, clock, "Dravensil", std::string(200, 'x'));
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines,
              "2021-03-05 07:05:03.042 [Dravensil]\\\\.\\COM7 not exist!\n"
              "2021-03-05 07:05:03.042 [Dravensil]line  break 命\n"
              "2021-03-05 07:05:03.042 [Dravensil]" +
                  std::string(88, 'x') + "\n");
    EXPECT_TRUE(host.copyData().empty());
}

// With a window present, the message goes only to the host.
TEST(CommMessageMirror, WithTheWindowStandardErrorStaysQuiet) {
    RecordingHostLink host;
    host.addWindow(kEnglishTitle);
    VirtualClock clock(at(7, 5, 3, 42));
    testing::internal::CaptureStderr();
    CommMsgToHost(host, clock, "Dravensil", "OpenComPort(\\\\.\\COM3,9600,8,1,N)");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(host.copyData().size(), 1U);
}

// Reads the whole file in binary, so line ends are compared exactly.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DataLogTest : public ::testing::Test {
protected:
    // Each test gets its own root, named by process id and test name, with a temp subfolder; the
    // report path ends in a slash.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = fs::temp_directory_path() /
               ("dravensil-datalog-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(root);
        fs::create_directories(root / "temp");
        registry.reportPath = root.string() + "/";
    }
    void TearDown() override { fs::remove_all(root); }

    // A new sink set is built for each call, but the folder member lasts for the whole test, so
    // what ReportFolder keeps carries over between calls.
    void log(Clock& clock, std::uint16_t device, FrameDirection direction, const Bytes& bytes) {
        TrafficSinks sinks{host, ini, registry, clock, folder};
        DataLogWrite(sinks, device, kDriverName, direction, bytes.data(), bytes.size());
    }

    fs::path root;
    RecordingHostLink host;
    IniFiles ini;
    TestRegistry registry;
    ReportFolder folder;
};

// Lines at .999 and at 12:10:00.000 fall on each side of a ten-minute boundary, so they go to the
// files named 1200 and 1210; device 0 shows as D1.
TEST_F(DataLogTest, FramesEitherSideOfTenMinutesGoToTwoFiles) {
    VirtualClock clock(at(12, 9, 59, 998));  // the 1 ms sleep makes the first line .999
    const Bytes request = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
    log(clock, 0, FrameDirection::Sent, request);
    log(clock, 0, FrameDirection::Received, {0x01, 0x03, 0x14});

    const std::string first = readFile(root / "temp" / "Dravensil_D1_20210305_1200.log");
    const std::string second = readFile(root / "temp" / "Dravensil_D1_20210305_1210.log");
    EXPECT_EQ(first, "[datalog]\n12:09:59.999= [>>][0008]: 01 03 00 00 00 0A C5 CD \n");
    EXPECT_EQ(second, "[datalog]\n12:10:00.000= [<<][0003]: 01 03 14 \n");
    EXPECT_TRUE(host.copyData().empty());
}

// 15:37 falls in the 1530 file; the 1 ms sleep makes .004 become .005; an empty frame still writes
// a line with count 0000.
TEST_F(DataLogTest, DeviceNineLogsAsD10AndEmptyFrameGivesALineWithCountZero) {
    VirtualClock clock(at(15, 37, 12, 4));
    log(clock, 9, FrameDirection::Received, {});
    EXPECT_EQ(readFile(root / "temp" / "Dravensil_D10_20210305_1530.log"),
              "[datalog]\n15:37:12.005= [<<][0000]: \n");
}

// The line's key is its time to the millisecond, so the second frame replaces the first.
TEST_F(DataLogTest, SameMillisecondKeyReplacesTheEarlierLine) {
    StoppedClock clock(at(8, 0, 0, 250));
    log(clock, 2, FrameDirection::Sent, {0x01});
    log(clock, 2, FrameDirection::Received, {0x02, 0x03});
    EXPECT_EQ(readFile(root / "temp" / "Dravensil_D3_20210305_0800.log"),
              "[datalog]\n08:00:00.250= [<<][0002]: 02 03 \n");
}

// A missing path is not kept, so the registry is read on each try; once found, the path is kept,
// giving three reads for four logs.
TEST_F(DataLogTest, MissingReportPathWritesNothingAndIsAskedAgainNextTime) {
    const std::string path = registry.reportPath;
    registry.reportPath.clear();
    VirtualClock clock(at(9, 0, 0, 0));
    log(clock, 0, FrameDirection::Sent, {0x01});
    log(clock, 0, FrameDirection::Sent, {0x01});
    EXPECT_EQ(registry.reads, 2);
    EXPECT_TRUE(fs::is_empty(root / "temp"));

    registry.reportPath = path;
    log(clock, 0, FrameDirection::Sent, {0x01});
    log(clock, 0, FrameDirection::Sent, {0x01});
    EXPECT_EQ(registry.reads, 3);
    EXPECT_TRUE(fs::exists(root / "temp" / "Dravensil_D1_20210305_0900.log"));
}

// Preparing alone writes no file.
TEST_F(DataLogTest, PrepareCreatesNoFile) {
    VirtualClock clock(at(9, 0, 0, 0));
    TrafficSinks sinks{host, ini, registry, clock, folder};
    DataLogPrepare(sinks, 0, kDriverName);
    EXPECT_TRUE(fs::is_empty(root / "temp"));
}

// The log is written only into an existing temp folder.
TEST_F(DataLogTest, MissingTempFolderIsNotCreated) {
    fs::remove_all(root / "temp");
    VirtualClock clock(at(9, 0, 0, 0));
    log(clock, 0, FrameDirection::Sent, {0x01});
    EXPECT_FALSE(fs::exists(root / "temp"));
}

// A 257-character path counts as missing, while a 255-character path is accepted.
TEST_F(DataLogTest, ReportPathTooLongForItsBufferCountsAsMissing) {
    registry.reportPath = "/" + std::string(255, 'r') + "/";
    EXPECT_EQ(folder.get(registry), "");
    registry.reportPath = "/" + std::string(253, 'r') + "/";
    EXPECT_EQ(folder.get(registry), registry.reportPath);
}

// Eight threads start with an empty folder; every one gets the path, and the registry is read only
// once.
TEST(ReportFolder, ThreadsFindingItEmptyTogetherReadTheRegistryOnce) {
    TestRegistry registry;
    registry.reportPath = "/srv/report/";
    ReportFolder folder;
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (folder.get(registry) == "/srv/report/") {
                ++right;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(right, 8);
    EXPECT_EQ(registry.reads, 1);
}

}  // namespace
}  // namespace dravensil
