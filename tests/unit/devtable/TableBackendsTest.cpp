// The table cases on the SQLite file and on the in-memory fake.
#include <algorithm>
#include <cstring>

#include "TableSemantics.h"
#include "TempDir.h"
#include "devtable/DevTableSchema.h"
#include "devtable/RecordNumbers.h"
#include "devtable/RecordRoles.h"
#include "devtable/SqliteTableFactory.h"
#include "fakes/MemoryDevTable.h"

namespace dravensil {
namespace {

// Keeps the table in a fresh file in a temporary directory. The factory's views act as the driver,
// and the editor acts as the host on its own connection.
class SqliteBackend final : public Backend {
public:
    // The file must be created new; failures are reported with EXPECT, and the constructor goes
    // on.
    SqliteBackend() : path_(dir_.file("devtable.sqlite3")), factory_(path_) {
        std::string error;
        EXPECT_EQ(createDevTableFile(path_, error), CreateResult::Created) << error;
        editor_ = DevTableEditor::open(path_, "Dravensil", error);
        EXPECT_NE(editor_, nullptr) << error;
    }
    DevTableFactory& factory() override { return factory_; }
    void putDevices(const std::vector<DeviceEntry>& devices) override {
        // A fatal assertion here returns only from this helper, not from the calling test.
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
    RecordBuffer hostRecord(std::uint16_t recordNumber) override {
        RecordBuffer record{};
        EXPECT_TRUE(editor_->readRecord(recordNumber, record)) << editor_->error();
        return record;
    }

private:
    // Members are initialised in declaration order: path_ is built from dir_, and factory_ from
    // path_, so this order must be kept.
    TempDir dir_;
    std::string path_;
    SqliteTableFactory factory_;
    std::unique_ptr<DevTableEditor> editor_;
};

// Plays the host by writing straight into the in-memory table through its setters.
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
        // Mimics the host placing a request: the values go into the device's data record at start,
        // and start plus the value count must not exceed the data area.
        RecordBuffer data = table_.record(dataRecord(device));
        std::memcpy(data.data + start, values.data(), values.size());
        table_.setRecord(dataRecord(device), data);
        RecordBuffer request{};
        request.rangeStart = start;
        // Example: start 4 with two values gives rangeEnd 5. No values gives start - 1, which
        // wraps to 0xFFFF for start 0.
        request.rangeEnd = static_cast<std::uint16_t>(start + values.size() - 1);
        request.status = 1;
        request.request = 1;
        table_.setRecord(writeRequestRecord(device), request);
        // Reads the summary, changes it and stores it back, so the flags of other devices survive.
        RecordBuffer summary = table_.record(kWriteSummaryRecord);
        flagSummary(summary, device);
        table_.setRecord(kWriteSummaryRecord, summary);
    }
    std::vector<LineStatsRow> lineStats() override {
        std::vector<LineStatsRow> rows;
        // Example: statsRow(1999, 21) has port 22, statsRow(3, 40) has port 41 and statsRow(7, 51)
        // has port 52. The stable sort keeps device order within a port.
        for (const auto& [device, row] : table_.lineStats())
            rows.push_back(row);
        // In the order the table file gives them.
        std::stable_sort(rows.begin(), rows.end(),
                         [](const auto& a, const auto& b) { return a.port < b.port; });
        return rows;
    }
    RecordBuffer hostRecord(std::uint16_t recordNumber) override {
        return table_.record(recordNumber);
    }
    // Returning false makes the threaded no-lost-write case skip itself on this backend.
    bool concurrent() const override { return false; }

private:
    MemoryDevTable table_;
};

// Each TableSemantics case runs once per backend, and backendName adds "Sqlite" or "Memory" to the
// test name.
INSTANTIATE_TEST_SUITE_P(
    Backends, TableSemantics,
    testing::Values(BackendParam{"Sqlite", [] { return std::make_unique<SqliteBackend>(); }},
                    BackendParam{"Memory", [] { return std::make_unique<MemoryBackend>(); }}),
    backendName);

}  // namespace
}  // namespace dravensil
