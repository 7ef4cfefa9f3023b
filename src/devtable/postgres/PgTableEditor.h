#pragma once
// The host's side of the device table on PostgreSQL, as DevTableEditor is on SQLite: what an
// integrator, the host stand-in or a test does besides the driver's own view. Every change is
// one transaction. Placing a write request locks the device's data record row first, as the
// driver's store of that record does, so that the two never interleave. Used by one thread at a
// time.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "devtable/HostEdits.h"
#include "devtable/TableEditor.h"

namespace dravensil {

class PgConnection;

class PgTableEditor final : public TableEditor, private EditedRecords {
public:
    // nullptr with error set (naming the server, never the URI) when the server cannot be
    // reached or holds no device table.
    static std::unique_ptr<PgTableEditor> open(const std::string& uri, std::string driverName,
                                               std::string& error);
    ~PgTableEditor() override;
    PgTableEditor(const PgTableEditor&) = delete;
    PgTableEditor& operator=(const PgTableEditor&) = delete;

    bool replaceDevices(const std::vector<DeviceEntry>& devices) override;
    bool listDevices(std::vector<DeviceEntry>& out) override;
    bool readRecord(std::uint16_t recordNumber, RecordBuffer& out) override;
    bool patchRecord(std::uint16_t recordNumber, std::size_t offset,
                     std::span<const std::uint8_t> bytes) override;
    // As DevTableEditor::placeWriteRequest.
    bool placeWriteRequest(std::uint16_t device, std::uint16_t start,
                           std::span<const std::uint8_t> values,
                           std::span<const std::uint8_t> mask) override;
    bool setHold(std::uint16_t device, bool on) override;
    bool heldDevices(std::vector<std::uint16_t>& out) override;
    bool lineStats(std::vector<LineStatsRow>& out) override;
    // Every driver's rows, read in one repeatable-read transaction (one snapshot).
    bool readTable(TableContents& out) override;
    // With the four tables locked against other writers: refused when they hold any row,
    // written whole or not at all.
    bool fillEmptyTable(const TableContents& contents) override;

    const std::string& error() const override { return error_; }

private:
    explicit PgTableEditor(std::unique_ptr<PgConnection> db, std::string driverName);
    template <typename Body>
    bool inTransaction(Body body);
    bool load(std::uint16_t recordNumber, RecordBuffer& out, bool lock);
    bool loadForChange(std::uint16_t recordNumber, RecordBuffer& out) override;
    bool store(std::uint16_t recordNumber, const RecordBuffer& in) override;
    bool readAll(TableContents& out);
    bool writeAll(const TableContents& contents);
    bool failed();

    std::unique_ptr<PgConnection> db_;
    std::string driver_;
    std::string error_;
};

}  // namespace dravensil
