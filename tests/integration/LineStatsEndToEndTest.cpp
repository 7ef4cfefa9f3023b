// The line statistics as an integrator sees them: the real driver polls fieldsim's slaves and
// `dravensil-table stats` shows what each device's requests came to, including CRC errors that
// fieldsim is told to put on the line while the driver runs.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EndToEndStack.h"

namespace dravensil::itest {
namespace {

const std::string kDevices =
    deviceToml({.number = 1, .station = 1, .startAddress = 0, .count = 4}) +
    deviceToml({.number = 2, .station = 2, .startAddress = 0, .count = 4, .options = "0x04"});

// Columns of a grid line, as the heading names them.
enum Column { Port, Device, Host, Requests, Good, NoReply, Crc };

// The grid line of a device, split at blanks; empty when the grid has none.
std::vector<std::string> lineOf(const std::string& grid, int device) {
    std::istringstream lines(grid);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> columns;
        for (std::string word; words >> word;)
            columns.push_back(word);
        if (columns.size() > Device && columns[Device] == std::to_string(device))
            return columns;
    }
    return {};
}

long countIn(const std::vector<std::string>& line, Column column) {
    return line.size() > static_cast<std::size_t>(column) ? std::stol(line[column]) : -1;
}

class LineStatsEndToEnd : public EndToEndStack {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(setUpTable(kDevices));
        ASSERT_NO_FATAL_FAILURE(startHostAndDriver());
    }

    // Runs `stats` until device's line satisfies the condition or time runs out; that line.
    std::vector<std::string> waitForLine(
        int device, const std::function<bool(const std::vector<std::string>&)>& condition) {
        std::vector<std::string> line;
        for (const auto end = deadlineAfter(20s); std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(200ms)) {
            const RunResult shown = tool({"stats"});
            EXPECT_EQ(shown.status, 0) << shown.err;
            line = lineOf(shown.out, device);
            if (!line.empty() && condition(line))
                break;
        }
        return line;
    }
};

TEST_F(LineStatsEndToEnd, StatsShowTheCountsAndCrcErrorsSwitchedOnInTheField) {
    const auto answered = waitForLine(2, [](const auto& line) { return countIn(line, Good) >= 3; });
    ASSERT_GE(countIn(answered, Good), 3) << driver->err();
    EXPECT_EQ(answered[Port], "COM3");
    EXPECT_EQ(countIn(answered, Crc), 0);
    // Before any failure a device has never been offline.
    EXPECT_EQ(answered.back(), "-");
    EXPECT_NE(tool({"stats"}).out.find("never"), std::string::npos);

    ASSERT_EQ(sim.ctl("fault COM3:2 crc_corrupt"), "");
    const auto corrupted = waitForLine(2, [](const auto& line) { return countIn(line, Crc) >= 3; });
    EXPECT_GE(countIn(corrupted, Crc), 3) << driver->err();
    EXPECT_GE(countIn(corrupted, Requests), countIn(corrupted, Good) + countIn(corrupted, Crc));

    // The other device of the line goes on answering well.
    const auto good = lineOf(tool({"stats"}).out, 1);
    ASSERT_GT(good.size(), static_cast<std::size_t>(Host));
    EXPECT_EQ(good[Host], "D2") << "the host's label of table device 1";
    EXPECT_GT(countIn(good, Good), 0);
    EXPECT_EQ(countIn(good, Crc), 0);
}

TEST_F(LineStatsEndToEnd, PortChoiceWatchAndWrongPortName) {
    ASSERT_FALSE(waitForLine(1, [](const auto& line) { return countIn(line, Good) > 0; }).empty())
        << driver->err();

    const RunResult other = tool({"stats", "--port", "COM4"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_NE(other.out.find("no line statistics of driver Dravensil on COM4"), std::string::npos)
        << other.out;
    const RunResult ours = tool({"stats", "--port", "com3"});
    EXPECT_FALSE(lineOf(ours.out, 2).empty()) << ours.out;

    const RunResult wrong = tool({"stats", "--port", "COM0"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("--port: 'COM0'"), std::string::npos) << wrong.err;

    // --watch draws the grid again every second until it is stopped.
    Process watch(binPath("dravensil-table"), {"--table", table, "stats", "--watch"}, env);
    const auto heading = [&] {
        std::size_t n = 0;
        const std::string out = watch.out();
        for (std::size_t at = out.find("line statistics of driver"); at != std::string::npos;
             at = out.find("line statistics of driver", at + 1))
            ++n;
        return n;
    };
    for (const auto end = deadlineAfter(10s);
         heading() < 3 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(100ms);
    EXPECT_GE(heading(), 3u) << watch.out() << watch.err();
    EXPECT_EQ(watch.stop(), 0) << watch.err();
}

}  // namespace
}  // namespace dravensil::itest
