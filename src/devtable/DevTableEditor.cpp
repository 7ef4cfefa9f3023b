/*
 * Gives a tool direct access to the device table file through its own SqliteDb connection. It can
 * list and replace one driver's devices, read and patch records, place write requests, set holds,
 * and copy the whole table's contents out or into an empty file. Most operations first call
 * fileInPlace() and refuse to run on a file that was removed or replaced. Changes that span
 * several statements go through inTransaction, which takes the write lock with BEGIN IMMEDIATE and
 * rolls back when the body or COMMIT fails. load and store are the record access that the shared
 * record-role functions (PatchRecord, PlaceWriteRequest) call back into, and error_ carries the
 * reason for any failure.
 */
#include "devtable/DevTableEditor.h"

#include <cstring>

#include "devtable/DevTableSchema.h"
#include "devtable/LineStatsTable.h"
#include "devtable/RecordNumbers.h"
#include "devtable/RecordRoles.h"
#include "devtable/SqliteDb.h"

namespace dravensil {
namespace {

// Hands every row of select to row, which answers false (with error set) when the row is
// damaged; false with error set when a step or a row fails.
template <typename Row>
bool EachRow(SqliteStatement& select, std::string& error, Row row) {
    // Steps until Done. When the row callback answers false, the error it set is kept as it is,
    // and EachRow does not overwrite it.
    for (;;) {
        switch (select.step()) {
            case SqliteStatement::Step::Done:
                return true;
            case SqliteStatement::Step::Error:
                error = select.message();
                return false;
            case SqliteStatement::Step::Row:
                if (!row())
                    return false;
                break;
        }
    }
}

// line_stats is optional, so its presence is checked in sqlite_master. When the query fails, has
// is left untouched.
bool HasLineStats(SqliteDb& db, bool& has, std::string& error) {
    auto exists = db.prepare(
        "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'line_stats'", error);
    if (!exists)
        return false;
    const SqliteStatement::Step step = exists->step();
    if (step == SqliteStatement::Step::Error) {
        error = exists->message();
        return false;
    }
    has = step == SqliteStatement::Step::Row;
    return true;
}

}  // namespace

std::unique_ptr<DevTableEditor> DevTableEditor::open(const std::string& databasePath,
                                                     std::string driverName, std::string& error) {
    auto db = openDevTableFile(databasePath, error);
    // openDevTableFile has already filled error with the reason.
    if (!db)
        return nullptr;
    return std::unique_ptr<DevTableEditor>(
        new DevTableEditor(std::move(db), std::move(driverName)));
}

DevTableEditor::DevTableEditor(std::unique_ptr<SqliteDb> db, std::string driverName)
    : db_(std::move(db)), driver_(std::move(driverName)) {}

DevTableEditor::~DevTableEditor() = default;

bool DevTableEditor::fileInPlace() {
    // An empty problem string means the file at the path is still the one this connection opened.
    const std::string problem = db_->fileProblem();
    if (problem.empty())
        return true;
    // What this connection logged belongs to a file nobody reads any more; copying it into
    // whatever is at the path now would damage that.
    db_->keepLogAtClose();
    error_ = problem;
    return false;
}

template <typename Body>
bool DevTableEditor::inTransaction(Body body) {
    // BEGIN IMMEDIATE takes the write lock at the start, so the body's reads and writes see one
    // state and no other writer commits in between.
    if (!fileInPlace() || !db_->exec("BEGIN IMMEDIATE", error_))
        return false;
    if (body()) {
        if (db_->exec("COMMIT", error_))
            return true;
    }
    // A rollback error goes to a scratch string, so error_ keeps the reason the body or the COMMIT
    // failed.
    std::string ignored;
    db_->exec("ROLLBACK", ignored);
    return false;
}

bool DevTableEditor::replaceDevices(const std::vector<DeviceEntry>& devices) {
    return inTransaction([&] {
        // All three statements are prepared before anything changes. If one fails to prepare, the
        // transaction rolls back with nothing touched.
        auto remove = db_->prepare("DELETE FROM devices WHERE driver = ?1", error_);
        auto insert = db_->prepare(
            "INSERT INTO devices (driver, number, record) VALUES (?1, ?2, ?3)", error_);
        // A device new to the table starts offline (NotReadYetRecord); a record kept from before
        // stays.
        auto offline = db_->prepare(
            "INSERT INTO records (driver, number, content) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (driver, number) DO NOTHING",
            error_);
        if (!remove || !insert || !offline)
            return false;
        const RecordBuffer notRead = NotReadYetRecord();
        remove->bindText(1, driver_);
        // All the driver's device rows go first and the list is then inserted fresh. The driver's
        // records are not deleted, so records of devices missing from the list remain.
        if (remove->step() != SqliteStatement::Step::Done) {
            error_ = remove->message();
            return false;
        }
        for (const DeviceEntry& entry : devices) {
            // Each prepared statement is reset and bound again for every entry, so it can be
            // reused inside the loop.
            insert->reset();
            insert->bindText(1, driver_);
            insert->bindInt(2, entry.number);
            insert->bindBlob(3, &entry.record, sizeof entry.record);
            if (insert->step() != SqliteStatement::Step::Done) {
                error_ = "device " + std::to_string(entry.number) + ": " + insert->message();
                return false;
            }
            // Only numbers that IsServedDeviceNumber accepts get a data record. Other device rows
            // are stored without one.
            if (!IsServedDeviceNumber(entry.number))
                continue;
            offline->reset();
            offline->bindText(1, driver_);
            offline->bindInt(2, dataRecord(entry.number));
            offline->bindBlob(3, &notRead, sizeof notRead);
            // A failure here or in any step above rolls back the whole replacement, including the
            // delete.
            if (offline->step() != SqliteStatement::Step::Done) {
                error_ = "device " + std::to_string(entry.number) + ": " + offline->message();
                return false;
            }
        }
        return true;
    });
}

bool DevTableEditor::listDevices(std::vector<DeviceEntry>& out) {
    out.clear();
    if (!fileInPlace())
        return false;
    auto select = db_->prepare(
        "SELECT number, record FROM devices WHERE driver = ?1 ORDER BY number", error_);
    if (!select)
        return false;
    select->bindText(1, driver_);
    for (;;) {
        switch (select->step()) {
            case SqliteStatement::Step::Done:
                return true;
            case SqliteStatement::Step::Error:
                error_ = select->message();
                return false;
            case SqliteStatement::Step::Row:
                break;
        }
        DeviceEntry entry{};
        entry.number = static_cast<std::uint16_t>(select->columnInt(0));
        if (!select->columnBlob(1, &entry.record, sizeof entry.record)) {
            // out keeps the devices read before the damaged one.
            error_ = "device " + std::to_string(entry.number) + " has a damaged record";
            return false;
        }
        out.push_back(entry);
    }
}

bool DevTableEditor::driverKnown(bool& known) {
    // A driver counts as known if it has a device row or a record row. This check does not call
    // fileInPlace.
    auto select = db_->prepare(
        "SELECT EXISTS (SELECT 1 FROM devices WHERE driver = ?1)"
        " OR EXISTS (SELECT 1 FROM records WHERE driver = ?1)",
        error_);
    if (!select)
        return false;
    select->bindText(1, driver_);
    if (select->step() != SqliteStatement::Step::Row) {
        error_ = select->message();
        return false;
    }
    known = select->columnInt(0) != 0;
    return true;
}

bool DevTableEditor::load(std::uint16_t recordNumber, RecordBuffer& out) {
    // Zeroed first, so a record with no row (Done) succeeds as all zeros, like a never-stored
    // record in the views. load itself does not call fileInPlace: readRecord and inTransaction do
    // that before it runs.
    std::memset(&out, 0, sizeof out);
    auto select =
        db_->prepare("SELECT content FROM records WHERE driver = ?1 AND number = ?2", error_);
    if (!select)
        return false;
    select->bindText(1, driver_);
    select->bindInt(2, recordNumber);
    switch (select->step()) {
        case SqliteStatement::Step::Done:
            return true;
        case SqliteStatement::Step::Error:
            error_ = select->message();
            return false;
        case SqliteStatement::Step::Row:
            break;
    }
    if (select->columnBlob(0, &out, sizeof out))
        return true;
    error_ = "record " + std::to_string(recordNumber) + " is damaged";
    return false;
}

bool DevTableEditor::store(std::uint16_t recordNumber, const RecordBuffer& in) {
    // INSERT OR REPLACE stores the whole record, whether or not a row for it already exists.
    auto insert = db_->prepare(
        "INSERT OR REPLACE INTO records (driver, number, content) VALUES (?1, ?2, ?3)", error_);
    if (!insert)
        return false;
    insert->bindText(1, driver_);
    insert->bindInt(2, recordNumber);
    insert->bindBlob(3, &in, sizeof in);
    if (insert->step() == SqliteStatement::Step::Done)
        return true;
    error_ = insert->message();
    return false;
}

bool DevTableEditor::loadForChange(std::uint16_t recordNumber, RecordBuffer& out) {
    // A plain load is enough when this is reached through patchRecord or placeWriteRequest:
    // inTransaction already holds the write lock from BEGIN IMMEDIATE.
    return load(recordNumber, out);
}

bool DevTableEditor::readRecord(std::uint16_t recordNumber, RecordBuffer& out) {
    return fileInPlace() && load(recordNumber, out);
}

bool DevTableEditor::patchRecord(std::uint16_t recordNumber, std::size_t offset,
                                 std::span<const std::uint8_t> bytes) {
    // The patch is checked before any transaction, so a bad offset or length never touches the
    // file.
    if (!CheckRecordPatch(offset, bytes.size(), error_))
        return false;
    return inTransaction([&] { return PatchRecord(*this, recordNumber, offset, bytes); });
}

bool DevTableEditor::placeWriteRequest(std::uint16_t device, std::uint16_t start,
                                       std::span<const std::uint8_t> values,
                                       std::span<const std::uint8_t> mask) {
    // The request is checked first, and it is then placed by PlaceWriteRequest inside one write
    // transaction.
    if (!CheckWriteRequest(device, start, values, mask, error_))
        return false;
    return inTransaction([&] { return PlaceWriteRequest(*this, device, start, values, mask); });
}

bool DevTableEditor::setHold(std::uint16_t device, bool on) {
    if (!CheckServedDevice(device, error_) || !fileInPlace())
        return false;
    // INSERT OR IGNORE makes holding a device twice succeed with no change, and removing a hold
    // that is absent also succeeds. Each is a single statement, so no transaction is taken.
    auto change = db_->prepare(on ? "INSERT OR IGNORE INTO holds (driver, device) VALUES (?1, ?2)"
                                  : "DELETE FROM holds WHERE driver = ?1 AND device = ?2",
                               error_);
    if (!change)
        return false;
    change->bindText(1, driver_);
    change->bindInt(2, device);
    if (change->step() == SqliteStatement::Step::Done)
        return true;
    error_ = change->message();
    return false;
}

bool DevTableEditor::heldDevices(std::vector<std::uint16_t>& out) {
    out.clear();
    if (!fileInPlace())
        return false;
    auto select =
        db_->prepare("SELECT device FROM holds WHERE driver = ?1 ORDER BY device", error_);
    if (!select)
        return false;
    select->bindText(1, driver_);
    for (;;) {
        switch (select->step()) {
            case SqliteStatement::Step::Done:
                return true;
            case SqliteStatement::Step::Error:
                error_ = select->message();
                return false;
            case SqliteStatement::Step::Row:
                out.push_back(static_cast<std::uint16_t>(select->columnInt(0)));
                break;
        }
    }
}

bool DevTableEditor::readTable(TableContents& out) {
    // Reads every driver, not only driver_. out is cleared again on any failure, so the caller
    // never sees partial contents.
    out = {};
    if (!fileInPlace())
        return false;
    // A deferred transaction: every select below reads the snapshot the first one took.
    if (!db_->begin(SqliteDb::Transaction::Read)) {
        error_ = db_->message();
        return false;
    }
    const auto readAll = [&] {
        auto devices = db_->prepare(
            "SELECT driver, number, record FROM devices ORDER BY driver, number", error_);
        auto records = db_->prepare(
            "SELECT driver, number, content FROM records ORDER BY driver, number", error_);
        auto holds =
            db_->prepare("SELECT driver, device FROM holds ORDER BY driver, device", error_);
        if (!devices || !records || !holds)
            return false;
        const bool rowsRead =
            EachRow(
                *devices, error_,
                [&] {
                    TableContents::Device& device = out.devices.emplace_back();
                    device.driver = devices->columnText(0);
                    device.entry.number = static_cast<std::uint16_t>(devices->columnInt(1));
                    if (devices->columnBlob(2, &device.entry.record, sizeof device.entry.record))
                        return true;
                    error_ = "device " + std::to_string(device.entry.number) + " of driver " +
                             device.driver + " has a damaged record";
                    return false;
                }) &&
            EachRow(*records, error_,
                    [&] {
                        TableContents::Record& record = out.records.emplace_back();
                        record.driver = records->columnText(0);
                        record.number = static_cast<std::uint16_t>(records->columnInt(1));
                        if (records->columnBlob(2, &record.content, sizeof record.content))
                            return true;
                        error_ = "record " + std::to_string(record.number) + " of driver " +
                                 record.driver + " is damaged";
                        return false;
                    }) &&
            EachRow(*holds, error_, [&] {
                out.holds.push_back(
                    {holds->columnText(0), static_cast<std::uint16_t>(holds->columnInt(1))});
                return true;
            });
        // The check for line_stats runs inside the same read transaction, so it sees the same
        // snapshot as the rows above.
        bool hasStats = false;
        if (!rowsRead || !HasLineStats(*db_, hasStats, error_))
            return false;
        if (!hasStats)
            return true;
        auto drivers =
            db_->prepare("SELECT DISTINCT driver FROM line_stats ORDER BY driver", error_);
        // The driver names are gathered first, so the DISTINCT query has run to its end before
        // ReadLineStats issues its own statements.
        std::vector<std::string> names;
        if (!drivers || !EachRow(*drivers, error_, [&] {
                names.push_back(drivers->columnText(0));
                return true;
            }))
            return false;
        for (const std::string& driver : names) {
            std::vector<LineStatsRow> rows;
            if (!ReadLineStats(*db_, driver, rows, error_))
                return false;
            for (const LineStatsRow& row : rows)
                out.stats.push_back({driver, row});
        }
        return true;
    };
    const bool read = readAll();
    // The read transaction is committed only to release the snapshot. A failed commit is reported
    // from db_->message() and the whole read is discarded.
    if (read && db_->commit())
        return true;
    if (read)
        error_ = db_->message();
    db_->rollback();
    out = {};
    return false;
}

bool DevTableEditor::countRows(TableCounts& counts) {
    bool hasStats = false;
    if (!HasLineStats(*db_, hasStats, error_))
        return false;
    // When line_stats is absent, the fourth column is the constant 0, so counts.stats reads as 0
    // instead of the query failing.
    const std::string sql =
        std::string(
            "SELECT (SELECT count(*) FROM devices), (SELECT count(*) FROM records), "
            "(SELECT count(*) FROM holds), ") +
        (hasStats ? "(SELECT count(*) FROM line_stats)" : "0");
    auto select = db_->prepare(sql.c_str(), error_);
    if (!select)
        return false;
    if (select->step() != SqliteStatement::Step::Row) {
        error_ = select->message();
        return false;
    }
    counts.devices = select->columnInt(0);
    counts.records = select->columnInt(1);
    counts.holds = select->columnInt(2);
    counts.stats = select->columnInt(3);
    return true;
}

bool DevTableEditor::fillEmptyTable(const TableContents& contents) {
    // The emptiness check and the inserts share one transaction under the write lock, so no other
    // writer can add rows between them.
    return inTransaction([&] {
        TableCounts counts;
        if (!countRows(counts))
            return false;
        // Any row in any table refuses the fill, and NotEmptyMessage says what the counts held.
        if (!counts.empty()) {
            error_ = NotEmptyMessage(counts);
            return false;
        }
        auto device = db_->prepare(
            "INSERT INTO devices (driver, number, record) VALUES (?1, ?2, ?3)", error_);
        auto record = db_->prepare(
            "INSERT INTO records (driver, number, content) VALUES (?1, ?2, ?3)", error_);
        auto hold = db_->prepare("INSERT INTO holds (driver, device) VALUES (?1, ?2)", error_);
        if (!device || !record || !hold)
            return false;
        // Turns a step that is not Done into an error that names the row, so a failed copy points
        // at the row that caused it.
        const auto inserted = [&](SqliteStatement& insert, const std::string& what) {
            if (insert.step() == SqliteStatement::Step::Done)
                return true;
            error_ = what + ": " + insert.message();
            return false;
        };
        for (const TableContents::Device& d : contents.devices) {
            device->reset();
            device->bindText(1, d.driver);
            device->bindInt(2, d.entry.number);
            device->bindBlob(3, &d.entry.record, sizeof d.entry.record);
            if (!inserted(*device,
                          "device " + std::to_string(d.entry.number) + " of driver " + d.driver))
                return false;
        }
        for (const TableContents::Record& r : contents.records) {
            record->reset();
            record->bindText(1, r.driver);
            record->bindInt(2, r.number);
            record->bindBlob(3, &r.content, sizeof r.content);
            if (!inserted(*record, "record " + std::to_string(r.number) + " of driver " + r.driver))
                return false;
        }
        for (const TableContents::Hold& h : contents.holds) {
            hold->reset();
            hold->bindText(1, h.driver);
            hold->bindInt(2, h.device);
            if (!inserted(*hold,
                          "hold of device " + std::to_string(h.device) + " of driver " + h.driver))
                return false;
        }
        // Without statistics to copy, line_stats is never created, so an empty source leaves the
        // target without that table.
        if (contents.stats.empty())
            return true;
        // line_stats is made, inside this transaction, only for statistics to keep.
        const auto stats = LineStatsTable::open(*db_, error_);
        if (!stats)
            return false;
        // Each statistics row is stored under its own driver, one row per call. The first failure
        // aborts the fill and rolls everything back.
        for (const TableContents::Stats& s : contents.stats)
            if (!stats->storeRows(s.driver, std::span(&s.row, 1), error_))
                return false;
        return true;
    });
}

bool DevTableEditor::lineStats(std::vector<LineStatsRow>& out) {
    out.clear();
    // Reads only this driver's statistics, after making sure the file is still the one opened.
    return fileInPlace() && ReadLineStats(*db_, driver_, out, error_);
}

}  // namespace dravensil
