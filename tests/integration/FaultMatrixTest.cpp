// The faults a plant throws at the driver, with every program real: the field process killed
// and started again, the host killed, the holder of the host's database mutex killed, the table
// write-locked by another process, the table file overwritten, the data log's file size limit
// reached. Each test checks what the host sees afterwards and that no thread is stuck: every
// port is still polled and the window still answers the close request. The faults of the table
// run on each table engine of the build.
#include <gtest/gtest.h>

#include <filesystem>

#include "FaultStack.h"
#include "devtable/RecordNumbers.h"

namespace dravensil::itest {
namespace {

class FaultMatrix : public FaultStack {};

class TableFaultMatrix : public ::testing::WithParamInterface<Engine>, public FaultStack {
protected:
    TableFaultMatrix() : FaultStack(GetParam()) {}
};

TEST_F(FaultMatrix, FieldVanishesAndReturns) {
    kill(sim.process());
    EXPECT_EQ(waitOffline(kDevCom3).status, 1) << driver->err();
    EXPECT_EQ(waitOffline(kDevCom4).status, 1) << driver->err();

    Fieldsim again(dir, Fieldsim::configArgs(dir, fieldToml()));
    ASSERT_NO_FATAL_FAILURE(setSlaves(again, 300));
    expectBothOnlineWith(300);
    expectEveryPortPolls(again);
    expectDriverEndsOnClose();
}

TEST_P(TableFaultMatrix, HostKilledEndsTheDriver) {
    kill(*host);
    // The watchdog looks every 5 s and the window closes 1 s later; the rest is slack for a
    // loaded machine.
    EXPECT_EQ(driver->wait(10s), 0) << driver->err();
    EXPECT_FALSE(std::filesystem::exists(driverSocket()));
    // The table keeps the last values read, as whole records.
    EXPECT_EQ(bytes(record(dataRecord(kDevCom3)), 8), registerBytes(100));
    EXPECT_EQ(record(dataRecord(kDevCom3)).status, 0);
    EXPECT_EQ(bytes(record(dataRecord(kDevCom4)), 8), registerBytes(100));
}

TEST_F(FaultMatrix, AbandonedDatabaseMutexIsTakenOver) {
    ASSERT_NO_FATAL_FAILURE(setSlaves(sim, 400));
    ASSERT_NO_FATAL_FAILURE(holdDbMutexAndKill());

    expectBothOnlineWith(400);
    // The mutex is consistent and free again: the table tool takes it for its edit.
    const RunResult edited = tool({"set-record", "30000", "--at", "0", "--bytes", "01"});
    EXPECT_EQ(edited.status, 0) << edited.err;
    expectEveryPortPolls(sim);
    expectDriverEndsOnClose();
}

TEST_P(TableFaultMatrix, WriteLockedTableDelaysStoresOnly) {
    ASSERT_NO_FATAL_FAILURE(setSlaves(sim, 500));
    ASSERT_NO_FATAL_FAILURE(lockTableAndPoll());

    expectBothOnlineWith(500);
    expectEveryPortPolls(sim);
    expectDriverEndsOnClose();
}

TEST_P(TableFaultMatrix, GarbageTableDoesNotStopTheDriver) {
    ASSERT_NO_FATAL_FAILURE(overwriteTableWithGarbage());
    expectEveryPortPolls(sim);
    EXPECT_FALSE(driver->wait(0ms).has_value()) << driver->err();
    expectDriverEndsOnClose();
}

TEST_F(FaultMatrix, FullDataLogKeepsPollingAndResumes) {
    ASSERT_NO_FATAL_FAILURE(fillDataLogToLimit());
    // While every append fails, the table keeps the slaves' values.
    ASSERT_NO_FATAL_FAILURE(setSlaves(sim, 600));
    EXPECT_EQ(bytes(waitOnline(kDevCom3, registerBytes(600)), 8), registerBytes(600))
        << driver->err();
    expectEveryPortPolls(sim);
    EXPECT_FALSE(driver->wait(0ms).has_value()) << driver->err();

    ASSERT_NO_FATAL_FAILURE(liftFileSizeLimit());
    EXPECT_TRUE(waitForDataLogGrowth()) << "no data-log line after the limit was lifted";
    expectDriverEndsOnClose();
}

INSTANTIATE_TEST_SUITE_P(Engines, TableFaultMatrix, ::testing::ValuesIn(TableEngines()),
                         EngineName);

}  // namespace
}  // namespace dravensil::itest
