// The SQLite table and the in-memory fake must behave alike: engine tests run against the fake
// and the driver against the file. Every case here runs on both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "devtable/DevTableEditor.h"
#include "devtable/DevTableSchema.h"
#include "devtable/RecordNumbers.h"
#include "devtable/RecordRoles.h"
#include "devtable/SqliteTableFactory.h"
#include "fakes/MemoryDevTable.h"

namespace dravensil {
namespace {

DevDataStruct deviceOn(const char* portPath, std::uint8_t enabled = 1, std::uint8_t mode = 0) {
    DevDataStruct record{};
    record.station = 7;
    record.enabled = enabled;
    record.mode = mode;
    setFieldText(record.portPath, portPath);
    return record;
}

std::vector<std::uint8_t> bytesOf(const RecordBuffer& record, std::size_t from, std::size_t n) {
    return {record.data + from, record.data + from + n};
}

class Backend {
public:
    virtual ~Backend() = default;
    virtual DevTableFactory& factory() = 0;
    virtual void putDevices(const std::vector<DeviceEntry>& devices) = 0;
    virtual void hold(std::uint16_t device, bool on) = 0;
    // As the host places a write request: range, status and request byte 1, summary flags.
    virtual void placeRequest(std::uint16_t device, std::uint16_t start,
                              std::vector<std::uint8_t> values) = 0;
    // The driver's line statistics as stored, by port and device.
    virtual std::vector<LineStatsRow> lineStats() = 0;
};

class SqliteBackend final : public Backend {
public:
    SqliteBackend() : path_(dir_.file("devtable.sqlite3")), factory_(path_) {
        std::string error;
        EXPECT_EQ(createDevTableFile(path_, error), CreateResult::Created) << error;
        editor_ = DevTableEditor::open(path_, "Dravensil", error);
        EXPECT_NE(editor_, nullptr) << error;
    }
    DevTableFactory& factory() override { return factory_; }
    void putDevices(const std::vector<DeviceEntry>& devices) override {
        ASSERT_TRUE(editor_->replaceDevices(devices)) << editor_->error();
    }
    void hold(std::uint16_t device, bool on) override {
        ASSERT_TRUE(editor_->setHold(device, on)) << editor_->error();
    }
    void placeRequest(std::uint16_t device, std::uint16_t start,
                      std::vector<std::uint8_t> values) override {
        ASSERT_TRUE(editor_->placeWriteRequest(device, start, values, {})) << editor_->error();
    }
    std::vector<LineStatsRow> lineStats() override {
        std::vector<LineStatsRow> rows;
        EXPECT_TRUE(editor_->lineStats(rows)) << editor_->error();
        return rows;
    }

private:
    TempDir dir_;
    std::string path_;
    SqliteTableFactory factory_;
    std::unique_ptr<DevTableEditor> editor_;
};

class MemoryBackend final : public Backend {
public:
    DevTableFactory& factory() override { return table_; }
    void putDevices(const std::vector<DeviceEntry>& devices) override {
        for (const DeviceEntry& entry : devices)
            table_.putDevice(entry.number, entry.record);
    }
    void hold(std::uint16_t device, bool on) override { table_.setHold(device, on); }
    void placeRequest(std::uint16_t device, std::uint16_t start,
                      std::vector<std::uint8_t> values) override {
        RecordBuffer data = table_.record(dataRecord(device));
        std::memcpy(data.data + start, values.data(), values.size());
        table_.setRecord(dataRecord(device), data);
        RecordBuffer request{};
        request.rangeStart = start;
        request.rangeEnd = static_cast<std::uint16_t>(start + values.size() - 1);
        request.status = 1;
        request.request = 1;
        table_.setRecord(writeRequestRecord(device), request);
        RecordBuffer summary = table_.record(kWriteSummaryRecord);
        flagSummary(summary, device);
        table_.setRecord(kWriteSummaryRecord, summary);
    }
    std::vector<LineStatsRow> lineStats() override {
        std::vector<LineStatsRow> rows;
        for (const auto& [device, row] : table_.lineStats())
            rows.push_back(row);
        // In the order the table file gives them.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.port < b.port; });
        return rows;
    }

private:
    MemoryDevTable table_;
};

enum class BackendKind { Sqlite, Memory };

std::string kindName(BackendKind kind) {
    return kind == BackendKind::Sqlite ? "Sqlite" : "Memory";
}

void PrintTo(BackendKind kind, std::ostream* out) {
    *out << kindName(kind);
}

class TableSemantics : public testing::TestWithParam<BackendKind> {
protected:
    void SetUp() override { freshBackend(); }

    // An empty table of the test's kind, for each case of a table of cases.
    void freshBackend() {
        if (GetParam() == BackendKind::Sqlite)
            backend_ = std::make_unique<SqliteBackend>();
        else
            backend_ = std::make_unique<MemoryBackend>();
    }

    std::unique_ptr<DevTable> driverView() {
        auto view = backend_->factory().openDriverView("Dravensil");
        EXPECT_NE(view, nullptr);
        return view;
    }

    // Loads a record through a fresh view, as another thread of the driver would.
    RecordBuffer readBack(std::uint16_t recordNumber) {
        auto view = driverView();
        EXPECT_EQ(view->GetDevData(recordNumber), 1);
        return view->recordBuffer;
    }

    std::unique_ptr<Backend> backend_;
};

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

INSTANTIATE_TEST_SUITE_P(Backends, TableSemantics,
                         testing::Values(BackendKind::Sqlite, BackendKind::Memory),
                         [](const testing::TestParamInfo<BackendKind>& param) {
                             return kindName(param.param);
                         });

}  // namespace
}  // namespace dravensil
