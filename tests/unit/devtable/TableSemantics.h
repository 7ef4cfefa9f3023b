#pragma once
// The cases every realisation of the device table must pass alike (TableSemanticsTest.cpp): the
// SQLite file, the in-memory fake the engine tests run on, and the PostgreSQL table. Each engine
// comes in as a Backend: an empty table, its views and what the host does to it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "devtable/DevTable.h"
#include "devtable/DevTableEditor.h"

namespace dravensil {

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
    // A record as the host reads it, through the host's own connection.
    virtual RecordBuffer hostRecord(std::uint16_t recordNumber) = 0;
    // Whether the host's side and the driver's views may be used from different threads at once,
    // as two programs would.
    virtual bool concurrent() const { return true; }
};

// One engine of the table: its name in test names and how to make an empty table of it.
struct BackendParam {
    const char* name;
    std::function<std::unique_ptr<Backend>()> make;
};

inline void PrintTo(const BackendParam& param, std::ostream* out) {
    *out << param.name;
}

inline std::string backendName(const testing::TestParamInfo<BackendParam>& info) {
    return info.param.name;
}

class TableSemantics : public testing::TestWithParam<BackendParam> {
protected:
    void SetUp() override { freshBackend(); }

    // An empty table of the test's kind, for each case of a table of cases.
    void freshBackend() {
        backend_.reset();
        backend_ = GetParam().make();
        ASSERT_NE(backend_, nullptr);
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

DevDataStruct deviceOn(const char* portPath, std::uint8_t enabled = 1, std::uint8_t mode = 0);

}  // namespace dravensil
