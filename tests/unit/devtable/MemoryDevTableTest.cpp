// What engine tests rely on in the in-memory table beyond the semantics it shares with the
// SQLite table: the call log, the view count, failing opens and use from several threads.
#include "fakes/MemoryDevTable.h"

#include <gtest/gtest.h>

#include <thread>

#include "devtable/RecordNumbers.h"

namespace dravensil {
namespace {

// The log records the buffer after a Get loads it (data[0] 9 from setRecord) and before a Set
// stores it (status 1).
TEST(MemoryDevTable, LogsEveryCallWithTheBufferAsStoredOrLoaded) {
    MemoryDevTable table;
    RecordBuffer period{};
    period.data[0] = 9;
    table.setRecord(periodRecord(3), period);
    auto view = table.openPortView("Dravensil", 2);
    ASSERT_NE(view, nullptr);

    ASSERT_EQ(view->GetDevData(periodRecord(3)), 1);
    view->recordBuffer.status = 1;
    view->recordBuffer.data[0] = 0;
    ASSERT_EQ(view->SetDevData(dataRecord(3)), 1);
    table.setHold(3, true);
    // Holding device 3 makes its store gate answer 0; the call is still logged, with that result.
    EXPECT_EQ(view->GetDevData(writeResultGoodRecord(3)), 0);

    // setRecord, setHold and openPortView are not logged, so only the three view calls appear.
    const auto calls = table.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].kind, TableCall::Kind::Get);
    EXPECT_EQ(calls[0].recordNumber, periodRecord(3));
    EXPECT_EQ(calls[0].buffer.data[0], 9);
    EXPECT_EQ(calls[1].kind, TableCall::Kind::Set);
    EXPECT_EQ(calls[1].buffer.status, 1);
    EXPECT_EQ(calls[2].result, 0);

    // stores lists the Set calls made on one record number.
    const auto stores = table.stores(dataRecord(3));
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(table.record(dataRecord(3)).status, 1);

    table.clearCalls();
    EXPECT_TRUE(table.calls().empty());
}

// openViews counts live views; both are destroyed at the end of the block, which brings the count
// back to 0.
TEST(MemoryDevTable, CountsOpenViewsAndCanRefuseToOpen) {
    MemoryDevTable table;
    {
        auto first = table.openDriverView("Dravensil");
        auto second = table.openPortView("Dravensil", 256);
        EXPECT_EQ(table.openViews(), 2);
    }
    EXPECT_EQ(table.openViews(), 0);
    // Port 256 opened above and ports 0 and 257 are refused here.
    EXPECT_EQ(table.openPortView("Dravensil", 0), nullptr);
    EXPECT_EQ(table.openPortView("Dravensil", 257), nullptr);
    // With setOpenFails on, even a driver view cannot be opened.
    table.setOpenFails(true);
    EXPECT_EQ(table.openDriverView("Dravensil"), nullptr);
}

// The port thread stores and loads through its view while the test thread replaces the summary
// record and reads the log.
TEST(MemoryDevTable, PortThreadAndTestThreadShareTheTable) {
    MemoryDevTable table;
    std::thread port([&table] {
        auto view = table.openPortView("Dravensil", 1);
        for (std::uint16_t i = 0; i < 200; ++i) {
            view->recordBuffer.data[0] = static_cast<std::uint8_t>(i);
            view->SetDevData(dataRecord(1));
            view->GetDevData(kWriteSummaryRecord);
        }
    });
    for (int i = 0; i < 200; ++i) {
        RecordBuffer summary{};
        // Byte 0 of the summary alternates between 0 and 1.
        summary.data[0] = static_cast<std::uint8_t>(i & 1);
        table.setRecord(kWriteSummaryRecord, summary);
        (void)table.calls();
    }
    port.join();
    EXPECT_EQ(table.stores(dataRecord(1)).size(), 200u);
    // The last store came from i = 199.
    EXPECT_EQ(table.record(dataRecord(1)).data[0], 199);
}

}  // namespace
}  // namespace dravensil
