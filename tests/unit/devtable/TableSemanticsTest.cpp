// The device table's realisations must behave alike: engine tests run against the in-memory
// fake, the driver against the SQLite file or the PostgreSQL database. Every case here runs on
// each engine (instantiated in TableBackendsTest.cpp and postgres/PgBackendTest.cpp).
#include "TableSemantics.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "devtable/RecordNumbers.h"
#include "devtable/RecordRoles.h"

namespace dravensil {
namespace {}  // namespace

DevDataStruct deviceOn(const char* portPath, std::uint8_t enabled, std::uint8_t mode) {
    DevDataStruct record{};
    record.station = 7;
    record.enabled = enabled;
    record.mode = mode;
    setFieldText(record.portPath, portPath);
    return record;
}

namespace {

std::vector<std::uint8_t> bytesOf(const RecordBuffer& record, std::size_t from, std::size_t n) {
    return {record.data + from, record.data + from + n};
}

TEST_P(TableSemantics, RecordNeverStoredReadsAsZeros) {
    auto view = driverView();
    std::memset(&view->recordBuffer, 0x5A, sizeof view->recordBuffer);
    ASSERT_EQ(view->GetDevData(dataRecord(42)), 1);
    const RecordBuffer zeros{};
    EXPECT_EQ(std::memcmp(&view->recordBuffer, &zeros, sizeof zeros), 0);
}

TEST_P(TableSemantics, StoredRecordReadsBackWholeInAnotherView) {
    auto writer = driverView();
    for (std::size_t i = 0; i < kDataAreaSize; ++i)
        writer->recordBuffer.data[i] = static_cast<std::uint8_t>(i * 7);
    writer->recordBuffer.rangeStart = 0x1234;
    writer->recordBuffer.rangeEnd = 0x5678;
    writer->recordBuffer.status = 1;
    writer->recordBuffer.request = 9;
    ASSERT_EQ(writer->SetDevData(dataRecord(1500)), 1);

    const RecordBuffer back = readBack(dataRecord(1500));
    EXPECT_EQ(std::memcmp(&back, &writer->recordBuffer, sizeof back), 0);
}

TEST_P(TableSemantics, RecordsArePerDriver) {
    auto ours = driverView();
    ours->recordBuffer.data[0] = 0x11;
    ASSERT_EQ(ours->SetDevData(dataRecord(4)), 1);

    auto other = backend_->factory().openDriverView("Another");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->GetDevData(dataRecord(4)), 1);
    EXPECT_EQ(other->recordBuffer.data[0], 0);
}

TEST_P(TableSemantics, StoreGateAnswersTheHoldAndLeavesTheBufferAlone) {
    backend_->putDevices({{3, deviceOn("\\\\.\\COM2", 1, 1)}, {4, deviceOn("\\\\.\\COM2", 1, 1)}});
    backend_->hold(3, true);
    auto view = driverView();
    view->recordBuffer.data[0] = 0x77;
    view->recordBuffer.status = 1;

    EXPECT_EQ(view->GetDevData(writeResultGoodRecord(3)), 0);
    EXPECT_EQ(view->GetDevData(writeResultGoodRecord(4)), 1);
    EXPECT_EQ(view->GetDevData(writeResultGoodRecord(1003)), 1);
    EXPECT_EQ(view->recordBuffer.data[0], 0x77);
    EXPECT_EQ(view->recordBuffer.status, 1);

    backend_->hold(3, false);
    EXPECT_EQ(view->GetDevData(writeResultGoodRecord(3)), 1);
}

TEST_P(TableSemantics, AcknowledgementClearsTheRequestAndItsSummaryFlag) {
    backend_->placeRequest(3, 4, {0x12, 0x34});
    backend_->placeRequest(1000, 0, {0x01});

    // The driver loads the request, then stores it back with status byte 0.
    auto view = driverView();
    ASSERT_EQ(view->GetDevData(writeRequestRecord(3)), 1);
    view->recordBuffer.status = 0;
    ASSERT_EQ(view->SetDevData(writeRequestRecord(3)), 1);

    const RecordBuffer request = readBack(writeRequestRecord(3));
    EXPECT_EQ(request.request, 0);
    EXPECT_EQ(request.status, 0);
    EXPECT_EQ(request.rangeStart, 4) << "the acknowledged request keeps its range";
    EXPECT_EQ(request.rangeEnd, 5);
    RecordBuffer summary = readBack(kWriteSummaryRecord);
    EXPECT_EQ(summary.data[3], 0);
    EXPECT_EQ(summary.data[1000], 1);
    EXPECT_EQ(summary.data[0], 1) << "device 1000 still waits";
    EXPECT_EQ(readBack(dataRecord(3)).data[4], 0x12) << "the values stay in the data record";

    ASSERT_EQ(view->GetDevData(writeRequestRecord(1000)), 1);
    ASSERT_EQ(writeRequestRecord(1000), 12000);
    view->recordBuffer.status = 0;
    ASSERT_EQ(view->SetDevData(writeRequestRecord(1000)), 1);
    summary = readBack(kWriteSummaryRecord);
    EXPECT_EQ(summary.data[1000], 0);
    EXPECT_EQ(summary.data[0], 0) << "no request is left";
    EXPECT_EQ(readBack(writeRequestRecord(1000)).request, 0);
}

TEST_P(TableSemantics, OnlineReportWithoutRequestByteLeavesTheRequestWaiting) {
    // A write-only device coming back online stores its write request record with status byte 0
    // and request byte 0, whatever else its buffer holds: only the status byte changes.
    backend_->placeRequest(3, 2, {0x01, 0xF4});
    auto view = driverView();
    std::memset(&view->recordBuffer, 0x5A, sizeof view->recordBuffer);
    view->recordBuffer.status = 0;
    view->recordBuffer.request = 0;
    ASSERT_EQ(view->SetDevData(writeRequestRecord(3)), 1);

    const RecordBuffer request = readBack(writeRequestRecord(3));
    EXPECT_EQ(request.status, 0);
    EXPECT_EQ(request.request, 1) << "the request still waits";
    EXPECT_EQ(request.rangeStart, 2);
    EXPECT_EQ(request.rangeEnd, 3);
    EXPECT_EQ(request.data[0], 0);
    EXPECT_EQ(readBack(kWriteSummaryRecord).data[3], 1);
}

TEST_P(TableSemantics, StoreWithFailedStatusIsNoAcknowledgement) {
    backend_->placeRequest(3, 0, {0x01});
    auto view = driverView();
    ASSERT_EQ(view->GetDevData(writeRequestRecord(3)), 1);
    view->recordBuffer.status = 1;
    ASSERT_EQ(view->SetDevData(writeRequestRecord(3)), 1);
    EXPECT_EQ(readBack(writeRequestRecord(3)).request, 1);
    EXPECT_EQ(readBack(kWriteSummaryRecord).data[3], 1);
}

TEST_P(TableSemantics, StoreGateClosesWhileTheDevicesOwnRequestWaits) {
    struct Case {
        const char* what;
        std::uint16_t device;
        std::uint8_t mode;
        bool requestByte;  // the request byte of the device's write request record
        bool summaryByte;  // the device's byte of the summary
        int gate;          // what loading 20000 + device answers
    };
    const std::vector<Case> cases = {
        // The flag the driver finds the request by: the summary byte below device 1024.
        {"nothing waits", 3, 1, false, false, 1},
        {"summary byte", 3, 1, true, true, 0},
        {"request byte without summary byte: never taken", 3, 1, true, false, 1},
        {"write-only device", 3, 3, true, true, 0},
        {"read-only device takes no request", 3, 0, true, true, 1},
        {"write-every-time device takes no request", 3, 2, true, true, 1},
        {"beyond the summary: request byte", 1500, 1, true, false, 0},
        {"beyond the summary: nothing waits", 1500, 1, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshBackend();
        backend_->putDevices({{c.device, deviceOn("\\\\.\\COM2", 1, c.mode)}});
        auto view = driverView();
        if (c.requestByte) {
            ASSERT_EQ(view->GetDevData(writeRequestRecord(c.device)), 1);
            view->recordBuffer.request = 1;
            view->recordBuffer.status = 1;
            ASSERT_EQ(view->SetDevData(writeRequestRecord(c.device)), 1);
        }
        if (c.summaryByte) {
            ASSERT_EQ(view->GetDevData(kWriteSummaryRecord), 1);
            flagSummary(view->recordBuffer, c.device);
            ASSERT_EQ(view->SetDevData(kWriteSummaryRecord), 1);
        }
        view->recordBuffer.data[0] = 0x77;
        EXPECT_EQ(view->GetDevData(writeResultGoodRecord(c.device)), c.gate);
        EXPECT_EQ(view->recordBuffer.data[0], 0x77) << "the gate leaves the buffer alone";
    }
}

// A flagged request that the write command never takes must not hold the device's values back:
// its good reads would be thrown away for good, and after one offline store its status would
// stay 1 while the device answers.
TEST_P(TableSemantics, RequestTheWriteCommandNeverTakesLeavesTheGateOpen) {
    struct Case {
        const char* what;
        std::uint16_t device;
        std::uint8_t request;  // request byte of the write request record
        std::uint16_t rangeStart, rangeEnd;
        int gate;  // what loading 20000 + device answers
    };
    const std::vector<Case> cases = {
        {"summary byte, request byte 0", 3, 0, 5, 5, 1},
        {"range ends one byte before its start", 3, 1, 5, 4, 1},
        {"beyond the summary: empty range", 1500, 1, 0, 0xFFFF, 1},
        {"one byte: taken, so it waits", 3, 1, 5, 5, 0},
        {"beyond the summary: one byte", 1500, 1, 7, 7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshBackend();
        backend_->putDevices({{c.device, deviceOn("\\\\.\\COM2", 1, 1)}});
        auto view = driverView();
        ASSERT_EQ(view->GetDevData(writeRequestRecord(c.device)), 1);
        view->recordBuffer.request = c.request;
        view->recordBuffer.status = 1;
        view->recordBuffer.rangeStart = c.rangeStart;
        view->recordBuffer.rangeEnd = c.rangeEnd;
        ASSERT_EQ(view->SetDevData(writeRequestRecord(c.device)), 1);
        ASSERT_EQ(view->GetDevData(kWriteSummaryRecord), 1);
        flagSummary(view->recordBuffer, c.device);
        ASSERT_EQ(view->SetDevData(kWriteSummaryRecord), 1);

        EXPECT_EQ(view->GetDevData(writeResultGoodRecord(c.device)), c.gate);
        // A good read's store: taken whole while nothing waits, only its status byte otherwise.
        std::memset(view->recordBuffer.data, 0x5A, kDataAreaSize);
        view->recordBuffer.status = 0;
        ASSERT_EQ(view->SetDevData(dataRecord(c.device)), 1);
        EXPECT_EQ(readBack(dataRecord(c.device)).data[9], c.gate == 1 ? 0x5A : 0);
    }
}

TEST_P(TableSemantics, DataRecordStoreKeepsTheValuesOfAWaitingWrite) {
    struct Case {
        const char* what;
        std::uint8_t status;  // status byte of the store: 0 good read, 1 offline
    };
    for (const Case& c : {Case{"good read", 0}, Case{"offline store", 1}}) {
        SCOPED_TRACE(c.what);
        freshBackend();
        backend_->putDevices({{3, deviceOn("\\\\.\\COM2", 1, 1)}});
        backend_->placeRequest(3, 2, {0x01, 0xF4});

        auto view = driverView();
        std::memset(view->recordBuffer.data, 0, kDataAreaSize);
        view->recordBuffer.status = c.status;
        ASSERT_EQ(view->SetDevData(dataRecord(3)), 1);
        RecordBuffer data = readBack(dataRecord(3));
        EXPECT_EQ(bytesOf(data, 2, 2), (std::vector<std::uint8_t>{0x01, 0xF4}));
        EXPECT_EQ(data.status, c.status) << "the device's state still reaches the host";

        // Once the write has taken the request, the data record is stored whole again.
        ASSERT_EQ(view->GetDevData(writeRequestRecord(3)), 1);
        view->recordBuffer.status = 0;
        ASSERT_EQ(view->SetDevData(writeRequestRecord(3)), 1);
        std::memset(view->recordBuffer.data, 0, kDataAreaSize);
        view->recordBuffer.status = c.status;
        ASSERT_EQ(view->SetDevData(dataRecord(3)), 1);
        data = readBack(dataRecord(3));
        EXPECT_EQ(bytesOf(data, 2, 2), (std::vector<std::uint8_t>{0x00, 0x00}));
    }
}

TEST_P(TableSemantics, PortViewEnablesOnlyTheDevicesWiredToItsPort) {
    backend_->putDevices({{2, deviceOn("\\\\.\\COM2")},
                          {3, deviceOn("\\\\.\\COM3")},
                          {4, deviceOn("\\\\.\\COM2", 0)},
                          {6, deviceOn("\\\\.\\COM22")},
                          {8, deviceOn("\\\\.\\com2")}});
    auto view = backend_->factory().openPortView("Dravensil", 2);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->firstDevice, 2);
    EXPECT_EQ(view->lastDevice, 8);

    struct Expect {
        std::uint16_t device;
        int result;
        std::uint8_t enabled;
    };
    for (const Expect& e : {Expect{2, 1, 1}, Expect{3, 1, 0}, Expect{4, 1, 0}, Expect{5, 0, 0},
                            Expect{6, 1, 0}, Expect{8, 1, 0}}) {
        DevDataStruct record;
        std::memset(&record, 0xFF, sizeof record);
        EXPECT_EQ(view->GetDevStruct(e.device, &record), e.result) << e.device;
        EXPECT_EQ(record.enabled, e.enabled) << e.device;
        if (e.result == 1) {
            EXPECT_EQ(record.station, 7) << e.device;
        }
    }

    auto whole = driverView();
    DevDataStruct record;
    ASSERT_EQ(whole->GetDevStruct(3, &record), 1);
    EXPECT_EQ(record.enabled, 1) << "the driver view reports the stored flag";
}

TEST_P(TableSemantics, DriverWithoutDevicesGivesAnEmptyRange) {
    backend_->putDevices({{2, deviceOn("\\\\.\\COM2")}});
    auto view = backend_->factory().openDriverView("Nobody");
    ASSERT_NE(view, nullptr);
    EXPECT_LT(view->lastDevice, view->firstDevice);
    DevDataStruct record;
    EXPECT_EQ(view->GetDevStruct(2, &record), 0);
}

// A row with every field set, different for each seed.
LineStatsRow statsRow(std::uint16_t device, std::uint32_t seed) {
    LineStatsRow row;
    row.device = device;
    row.port = static_cast<std::uint16_t>(seed % 256 + 1);
    row.requests = seed + 100;
    row.goodReplies = seed + 90;
    row.noResponse = seed + 1;
    row.crcErrors = seed + 2;
    row.headerErrors = seed + 3;
    row.exceptionReplies = seed + 4;
    row.exceptionsByCode[2] = 1;
    row.exceptionsByCode[255] = seed + 3;
    row.otherFailures = seed + 5;
    row.writeAttempts = seed + 6;
    row.writeFailures = seed + 7;
    row.rttLastMs = seed + 8;
    row.rttTotalMs = 5'000'000'000ULL + seed;
    row.rttSamples = seed + 9;
    row.lastGoodReadMs = 1'714'550'400'123LL + seed;
    row.lastOfflineMs = seed % 2 == 0 ? 0 : 1'714'550'000'000LL;
    return row;
}

TEST_P(TableSemantics, LineStatsReplaceTheRowsOfTheirDevicesAndLeaveTheRecordsAlone) {
    auto view = driverView();
    view->recordBuffer.data[0] = 0x42;
    ASSERT_EQ(view->SetDevData(dataRecord(3)), 1);

    const std::vector<LineStatsRow> first = {statsRow(3, 10), statsRow(1999, 21)};
    ASSERT_EQ(view->SetLineStats(first), 1);
    EXPECT_EQ(backend_->lineStats(), first);

    // Another port's thread stores its own devices; a later store replaces a device's row.
    auto other = backend_->factory().openPortView("Dravensil", 5);
    ASSERT_NE(other, nullptr);
    const std::vector<LineStatsRow> second = {statsRow(3, 40), statsRow(7, 51)};
    ASSERT_EQ(other->SetLineStats(second), 1);
    const std::vector<LineStatsRow> both = {statsRow(1999, 21), statsRow(3, 40), statsRow(7, 51)};
    EXPECT_EQ(backend_->lineStats(), both);

    EXPECT_EQ(readBack(dataRecord(3)).data[0], 0x42);
    auto stranger = backend_->factory().openDriverView("Another");
    ASSERT_NE(stranger, nullptr);
    stranger->SetLineStats(std::vector<LineStatsRow>{statsRow(3, 70)});
    EXPECT_EQ(backend_->lineStats(), both);
}

// The host places write requests for a device as fast as the driver takes them, on its own
// connection, while the driver polls the device as the poll cycle does: store gate, data record
// store, and the write command taking a waiting request. A request placed between the gate's
// answer and the store must keep its values: every request is taken with the values placed.
TEST_P(TableSemantics, NoWriteLostWhileTheDriverStoresTheDataRecord) {
    if (!backend_->concurrent())
        GTEST_SKIP() << "the in-memory table serves one thread";
    constexpr std::uint16_t kDevice = 3;
    // Rounds go on past kRounds until kTaken requests were taken, so that a slow start of the
    // host's thread (a sanitizer build, a loaded machine) cannot leave the test without a case.
    constexpr int kRounds = 600;
    constexpr std::size_t kTaken = 20;
    constexpr int kMostRounds = 200000;
    backend_->putDevices({{kDevice, deviceOn("\\\\.\\COM2", 1, 1)}});

    std::atomic<bool> polling{true};
    std::atomic<int> placed{0};
    std::thread host([&] {
        // The next request only once the previous one was taken, so that no request of the
        // host's replaces another.
        while (polling.load()) {
            if (backend_->hostRecord(writeRequestRecord(kDevice)).request != 0)
                continue;
            const int n = placed.load() + 1;
            backend_->placeRequest(
                kDevice, 10, {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
            placed.store(n);
        }
    });

    std::vector<int> taken;
    auto view = driverView();
    for (int round = 0; round < kRounds || (taken.size() < kTaken && round < kMostRounds);
         ++round) {
        if (view->GetDevData(writeResultGoodRecord(kDevice)) == 1) {
            std::memset(view->recordBuffer.data, 0xEE, kDataAreaSize);
            view->recordBuffer.status = 0;
            ASSERT_EQ(view->SetDevData(dataRecord(kDevice)), 1);
        }
        ASSERT_EQ(view->GetDevData(kWriteSummaryRecord), 1);
        if (view->recordBuffer.data[kDevice] == 0)
            continue;
        ASSERT_EQ(view->GetDevData(dataRecord(kDevice)), 1);
        taken.push_back(view->recordBuffer.data[10] | view->recordBuffer.data[11] << 8);
        ASSERT_EQ(view->GetDevData(writeRequestRecord(kDevice)), 1);
        view->recordBuffer.status = 0;
        ASSERT_EQ(view->SetDevData(writeRequestRecord(kDevice)), 1);
    }
    polling.store(false);
    host.join();

    ASSERT_FALSE(taken.empty()) << "no request was taken in " << kMostRounds << " rounds";
    for (std::size_t i = 0; i < taken.size(); ++i)
        ASSERT_EQ(taken[i], static_cast<int>(i + 1))
            << "request " << i + 1 << " of " << taken.size() << " taken";
    const int last = placed.load();
    ASSERT_GE(last, static_cast<int>(taken.size()));
    if (last > static_cast<int>(taken.size())) {
        // The last request still waits, with its values.
        const RecordBuffer data = backend_->hostRecord(dataRecord(kDevice));
        EXPECT_EQ(backend_->hostRecord(writeRequestRecord(kDevice)).request, 1);
        EXPECT_EQ(data.data[10] | data.data[11] << 8, last);
    }
}

}  // namespace
}  // namespace dravensil
