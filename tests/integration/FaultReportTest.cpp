// Fault tests of reporting: a failing table store is reported (in the Prompt column and on
// standard error, once per failure streak), and a data-log append that fails part way is rolled
// back so that the file only ever holds whole lines. The table's cases run on each table engine
// of the build (a SQLite file, a schema on the PostgreSQL test server).
//
// What they check:
// - TableLockReportedOncePerStreak: the table is write-locked for 16 s, so that each of the two
//   port threads fails several stores in a row. Afterwards the driver's standard error names the
//   table once when a port's failure streak begins (at least one, at most two: not once per
//   failed store) and once when its stores succeed again, and nothing more after that.
// - GarbageTableReported: after the table was overwritten with garbage, the driver's standard
//   error has a line naming the table.
// - ReplacedTableReportedByEveryPortAndUsedAgain: the table (a file with its log, or a schema's
//   relations) is swapped for garbage while the driver runs; each of the two ports reports it
//   once. Once a table with the same devices is put in its place, every port says its stores
//   succeed again and the devices' new values reach the new table.
// - DataLogHoldsWholeLinesOnly: every line the driver appended to a data log that reached the
//   file size limit is a whole line ("HH:MM:SS.mmm= [>>][NNNN]: " and NNNN hex bytes), the
//   file ends with a line break, and lines follow again once the limit is lifted.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "FaultStack.h"
#include "devtable/RecordNumbers.h"

namespace dravensil::itest {
namespace {

class FaultReport : public FaultStack {};

class TableFaultReport : public ::testing::WithParamInterface<Engine>, public FaultStack {
protected:
    TableFaultReport() : FaultStack(GetParam()) {}

    // Waits until the driver's standard error has count lines with text.
    void waitForLines(const std::string& text, std::size_t count) {
        const auto end = deadlineAfter(15s);
        while (driverErrorLinesWith(text) < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(100ms);
    }
};

// Every line of text is a whole data-log line whose byte count matches the bytes it holds;
// the first that is not, or empty when all are.
std::string firstBrokenLine(const std::string& text) {
    if (!text.empty() && text.back() != '\n')
        return "(no line break at the end)";
    static const std::regex whole(
        R"(\d\d:\d\d:\d\d\.\d{3}= \[(>>|<<)\]\[(\d{4})\]: ((?:[0-9A-F]{2} )*))");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch parts;
        if (!std::regex_match(line, parts, whole) ||
            parts[3].length() != 3 * std::stol(parts[2].str()))
            return line;
    }
    return "";
}

TEST_P(TableFaultReport, TableLockReportedOncePerStreak) {
    ASSERT_NO_FATAL_FAILURE(setSlaves(sim, 500));
    ASSERT_NO_FATAL_FAILURE(lockTableAndPoll(16000));
    expectBothOnlineWith(500);
    // One line when a port's streak begins and one when its stores succeed again, each naming
    // the table file; nothing more however many stores failed in between.
    const std::size_t reports = driverErrorLinesWith("values do not reach the host");
    EXPECT_GE(reports, 1u) << driver->err();
    EXPECT_LE(reports, 2u) << driver->err();
    EXPECT_EQ(driverErrorLinesWith("stores succeed again"), reports) << driver->err();
    const std::string shown = testTable->shownName();
    EXPECT_EQ(driverErrorLinesWith(shown), 2 * reports) << driver->err();
    expectEveryPortPolls(sim);
    EXPECT_EQ(driverErrorLinesWith(shown), 2 * reports) << driver->err();
    expectDriverEndsOnClose();
}

TEST_P(TableFaultReport, GarbageTableReported) {
    ASSERT_NO_FATAL_FAILURE(overwriteTableWithGarbage());
    expectEveryPortPolls(sim);
    waitForLines(testTable->shownName(), 1);
    EXPECT_GE(driverErrorLinesWith(testTable->shownName()), 1u) << driver->err();
    expectDriverEndsOnClose();
}

TEST_P(TableFaultReport, ReplacedTableReportedByEveryPortAndUsedAgain) {
    ASSERT_NO_FATAL_FAILURE(testTable->replaceWithGarbage());
    waitForLines("values do not reach the host", 2);
    expectEveryPortPolls(sim);
    EXPECT_EQ(driverErrorLinesWith("values do not reach the host"), 2u) << driver->err();

    ASSERT_NO_FATAL_FAILURE(setSlaves(sim, 700));
    // The repair, made by the table tool: a table with the same devices.
    ASSERT_NO_FATAL_FAILURE(testTable->replaceWith([this](const std::string& repair) {
        ASSERT_EQ(runTableTool(repair, {"init"}, env).status, 0);
        const RunResult imported = runTableTool(repair, {"import", dir.file("devices.toml")}, env);
        ASSERT_EQ(imported.status, 0) << imported.err;
    }));
    expectBothOnlineWith(700);
    waitForLines("stores succeed again", 2);
    EXPECT_EQ(driverErrorLinesWith("stores succeed again"), 2u) << driver->err();
    EXPECT_EQ(driverErrorLinesWith("values do not reach the host"), 2u) << driver->err();
    expectDriverEndsOnClose();
}

TEST_F(FaultReport, DataLogHoldsWholeLinesOnly) {
    ASSERT_NO_FATAL_FAILURE(fillDataLogToLimit());
    expectEveryPortPolls(sim);
    ASSERT_NO_FATAL_FAILURE(liftFileSizeLimit());
    ASSERT_TRUE(waitForDataLogGrowth());
    expectDriverEndsOnClose();
    EXPECT_EQ(firstBrokenLine(dataLogAppended()), "");
}

INSTANTIATE_TEST_SUITE_P(Engines, TableFaultReport, ::testing::ValuesIn(TableEngines()),
                         EngineName);

}  // namespace
}  // namespace dravensil::itest
