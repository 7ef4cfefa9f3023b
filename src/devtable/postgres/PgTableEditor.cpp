/*
 * Implements the host's edits of a PostgreSQL device table for one driver: each statement is
 * scoped to driver_, except readTable and fillEmptyTable, which cover every driver. Changes run
 * through inTransaction, which begins, runs a body, commits, and rolls back on any failure,
 * keeping the first message the body set. Patches and write requests are handed this editor, whose
 * loadForChange and store overrides lock a record row with FOR UPDATE and then rewrite it whole.
 * Binary results are checked for size before they are copied into the fixed-size buffers.
 */
#include "devtable/postgres/PgTableEditor.h"

#include <cstring>

#include "devtable/RecordNumbers.h"
#include "devtable/RecordRoles.h"
#include "devtable/postgres/PgConnection.h"
#include "devtable/postgres/PgLineStats.h"
#include "devtable/postgres/PgSchema.h"

namespace dravensil {
namespace {

// A 4-byte integer column of a binary result, in network order; false when it is not one.
bool Int4Value(std::string_view bytes, std::uint16_t& out) {
    // Any other length, such as a null or a column of another type, is refused.
    if (bytes.size() != 4)
        return false;
    // Only the low two bytes are kept: 00 00 01 2C gives 300.
    out = static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[2]) << 8 |
                                     static_cast<std::uint8_t>(bytes[3]));
    return true;
}

}  // namespace

std::unique_ptr<PgTableEditor> PgTableEditor::open(const std::string& uri, std::string driverName,
                                                   std::string& error) {
    // An empty statement list: the editor runs only text statements.
    auto db = std::make_unique<PgConnection>(uri, std::vector<PgConnection::Statement>{});
    std::string why;
    if (!db->ensureOpen()) {
        // Messages are prefixed with the server's name, so the URI never appears in them.
        error = db->name() + ": " + db->error();
        return nullptr;
    }
    if (!checkPgDevTable(*db, why)) {
        error = db->name() + ": " + why;
        return nullptr;
    }
    // Spelled with new because the constructor is private, out of make_unique's reach.
    return std::unique_ptr<PgTableEditor>(new PgTableEditor(std::move(db), std::move(driverName)));
}

PgTableEditor::PgTableEditor(std::unique_ptr<PgConnection> db, std::string driverName)
    : db_(std::move(db)), driver_(std::move(driverName)) {}

PgTableEditor::~PgTableEditor() = default;

bool PgTableEditor::failed() {
    // Copies the connection's error and returns false, so a failing step can end with return
    // failed().
    error_ = db_->error();
    return false;
}

template <typename Body>
bool PgTableEditor::inTransaction(Body body) {
    // A failed begin leaves nothing to roll back.
    if (!db_->begin())
        return failed();
    // Commit is tried only after the body succeeds; a failed commit rolls back too.
    if (body() && db_->commit())
        return true;
    // A message the body set, such as one naming a device, is kept over the connection's.
    if (error_.empty())
        error_ = db_->error();
    db_->rollback();
    return false;
}

bool PgTableEditor::replaceDevices(const std::vector<DeviceEntry>& devices) {
    error_.clear();
    // Built once; every new device gets the same image.
    const RecordBuffer notRead = NotReadYetRecord();
    return inTransaction([&] {
        // Only this driver's device rows go; its records and holds are untouched, so records of
        // kept devices survive the replacement.
        if (!db_->runText("DELETE FROM devices WHERE driver = $1", PgParams().text(driver_), false))
            return failed();
        for (const DeviceEntry& entry : devices) {
            if (!db_->runText("INSERT INTO devices (driver, number, record) VALUES ($1, $2, $3)",
                              PgParams()
                                  .text(driver_)
                                  .integer(entry.number)
                                  .bytes(&entry.record, sizeof entry.record),
                              false)) {
                // inTransaction rolls the whole replacement back, so a failure leaves the old list
                // in place.
                error_ = "device " + std::to_string(entry.number) + ": " + db_->error();
                return false;
            }
            // A device new to the table starts offline (NotReadYetRecord); a record kept from
            // before stays.
            if (IsServedDeviceNumber(entry.number) &&
                !db_->runText("INSERT INTO records (driver, number, content) VALUES ($1, $2, $3) "
                              "ON CONFLICT (driver, number) DO NOTHING",
                              PgParams()
                                  .text(driver_)
                                  .integer(dataRecord(entry.number))
                                  .bytes(&notRead, sizeof notRead),
                              false)) {
                error_ = "device " + std::to_string(entry.number) + ": " + db_->error();
                return false;
            }
        }
        return true;
    });
}

bool PgTableEditor::load(std::uint16_t recordNumber, RecordBuffer& out, bool lock) {
    // Zeroed first, so a record with no row reads as all zeros and still succeeds.
    std::memset(&out, 0, sizeof out);
    const PgParams key = PgParams().text(driver_).integer(recordNumber);
    // A record read for a change is locked; one never stored gets a row of zeros to lock.
    if (lock && !db_->runText("INSERT INTO records (driver, number, content) "
                              "VALUES ($1, $2, decode(repeat('00', 1030), 'hex')) "
                              "ON CONFLICT (driver, number) DO NOTHING",
                              key, false))
        return failed();
    PgResult result;
    // FOR UPDATE holds the row lock until the enclosing transaction ends, so a locked load only
    // protects a change when it runs inside inTransaction.
    if (!db_->runText(lock ? "SELECT content FROM records WHERE driver = $1 AND number = $2 "
                             "FOR UPDATE"
                           : "SELECT content FROM records WHERE driver = $1 AND number = $2",
                      key, true, &result))
        return failed();
    // Only an unlocked read can find no row, since a locked one has just inserted it.
    if (result.rows() == 0)
        return true;
    const std::string_view bytes = result.value(0, 0);
    // The size check keeps memcpy to exactly the buffer's bytes.
    if (bytes.size() != sizeof out) {
        error_ = "record " + std::to_string(recordNumber) + " is damaged";
        return false;
    }
    std::memcpy(&out, bytes.data(), sizeof out);
    return true;
}

bool PgTableEditor::store(std::uint16_t recordNumber, const RecordBuffer& in) {
    // One upsert whether or not the row exists; inside a change, loadForChange has already locked
    // it.
    if (db_->runText("INSERT INTO records (driver, number, content) VALUES ($1, $2, $3) "
                     "ON CONFLICT (driver, number) DO UPDATE SET content = excluded.content",
                     PgParams().text(driver_).integer(recordNumber).bytes(&in, sizeof in), false))
        return true;
    return failed();
}

bool PgTableEditor::listDevices(std::vector<DeviceEntry>& out) {
    out.clear();
    error_.clear();
    PgResult result;
    if (!db_->runText("SELECT number, record FROM devices WHERE driver = $1 ORDER BY number",
                      PgParams().text(driver_), true, &result))
        return failed();
    for (int r = 0; r < result.rows(); ++r) {
        const std::string_view number = result.value(r, 0);
        const std::string_view record = result.value(r, 1);
        DeviceEntry entry{};
        // One bad row fails the whole list; out still holds the rows before it.
        if (!Int4Value(number, entry.number) || record.size() != sizeof entry.record) {
            error_ = "a device has a damaged record";
            return false;
        }
        std::memcpy(&entry.record, record.data(), sizeof entry.record);
        out.push_back(entry);
    }
    return true;
}

bool PgTableEditor::patchRecord(std::uint16_t recordNumber, std::size_t offset,
                                std::span<const std::uint8_t> bytes) {
    error_.clear();
    // Checked before any transaction, so a bad patch costs no round trip.
    if (!CheckRecordPatch(offset, bytes.size(), error_))
        return false;
    return inTransaction([&] { return PatchRecord(*this, recordNumber, offset, bytes); });
}

bool PgTableEditor::heldDevices(std::vector<std::uint16_t>& out) {
    out.clear();
    error_.clear();
    PgResult result;
    // device comes back through result.integer rather than Int4Value.
    if (!db_->runText("SELECT device FROM holds WHERE driver = $1 ORDER BY device",
                      PgParams().text(driver_), false, &result))
        return failed();
    for (int r = 0; r < result.rows(); ++r)
        out.push_back(static_cast<std::uint16_t>(result.integer(r, 0)));
    return true;
}

bool PgTableEditor::readRecord(std::uint16_t recordNumber, RecordBuffer& out) {
    error_.clear();
    // A plain read needs no transaction or row lock.
    return load(recordNumber, out, false);
}

bool PgTableEditor::loadForChange(std::uint16_t recordNumber, RecordBuffer& out) {
    // error_ is left as is; this runs inside a patch or write request, whose caller has already
    // cleared it.
    return load(recordNumber, out, true);
}

bool PgTableEditor::placeWriteRequest(std::uint16_t device, std::uint16_t start,
                                      std::span<const std::uint8_t> values,
                                      std::span<const std::uint8_t> mask) {
    error_.clear();
    if (!CheckWriteRequest(device, start, values, mask, error_))
        return false;
    return inTransaction([&] { return PlaceWriteRequest(*this, device, start, values, mask); });
}

bool PgTableEditor::setHold(std::uint16_t device, bool on) {
    error_.clear();
    // Only a served device may be held.
    if (!CheckServedDevice(device, error_))
        return false;
    // Setting a hold twice succeeds through ON CONFLICT; removing an absent one succeeds as a
    // delete of no rows.
    if (db_->runText(on ? "INSERT INTO holds (driver, device) VALUES ($1, $2) "
                          "ON CONFLICT (driver, device) DO NOTHING"
                        : "DELETE FROM holds WHERE driver = $1 AND device = $2",
                     PgParams().text(driver_).integer(device), false))
        return true;
    return failed();
}

bool PgTableEditor::lineStats(std::vector<LineStatsRow>& out) {
    out.clear();
    error_.clear();
    PgResult result;
    if (!db_->runText(std::string("SELECT ") + kLineStatsColumns +
                          " FROM line_stats WHERE driver = $1 ORDER BY port, device",
                      PgParams().text(driver_), false, &result))
        return failed();
    for (int r = 0; r < result.rows(); ++r)
        out.push_back(LineStatsFromResult(result, r, 0));
    return true;
}

bool PgTableEditor::readTable(TableContents& out) {
    out = {};
    error_.clear();
    // Repeatable read: every select below sees the snapshot the first one took.
    if (!db_->begin() || !db_->exec("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"))
        return failed();
    // The read-only commit ends the snapshot; readAll fills out before it.
    if (readAll(out) && db_->commit())
        return true;
    if (error_.empty())
        error_ = db_->error();
    db_->rollback();
    // Cleared on failure, so a caller never sees part of the table.
    out = {};
    return false;
}

bool PgTableEditor::readAll(TableContents& out) {
    PgResult devices;
    PgResult records;
    PgResult holds;
    PgResult stats;
    // All four selects run before any parsing, so all read the one snapshot.
    if (!db_->runText("SELECT driver, number, record FROM devices ORDER BY driver, number",
                      PgParams(), true, &devices) ||
        !db_->runText("SELECT driver, number, content FROM records ORDER BY driver, number",
                      PgParams(), true, &records) ||
        !db_->runText("SELECT driver, device FROM holds ORDER BY driver, device", PgParams(), false,
                      &holds) ||
        !db_->runText(std::string("SELECT driver, ") + kLineStatsColumns +
                          " FROM line_stats ORDER BY driver, port, device",
                      PgParams(), false, &stats))
        return failed();
    for (int r = 0; r < devices.rows(); ++r) {
        TableContents::Device& device = out.devices.emplace_back();
        device.driver = devices.value(r, 0);
        const std::string_view record = devices.value(r, 2);
        if (!Int4Value(devices.value(r, 1), device.entry.number) ||
            record.size() != sizeof device.entry.record) {
            error_ = "a device of driver " + device.driver + " has a damaged record";
            // readTable clears out after this, dropping the rows already parsed.
            return false;
        }
        std::memcpy(&device.entry.record, record.data(), sizeof device.entry.record);
    }
    for (int r = 0; r < records.rows(); ++r) {
        TableContents::Record& record = out.records.emplace_back();
        record.driver = records.value(r, 0);
        const std::string_view content = records.value(r, 2);
        if (!Int4Value(records.value(r, 1), record.number) ||
            content.size() != sizeof record.content) {
            error_ = "a record of driver " + record.driver + " is damaged";
            return false;
        }
        std::memcpy(&record.content, content.data(), sizeof record.content);
    }
    for (int r = 0; r < holds.rows(); ++r)
        out.holds.push_back(
            {std::string(holds.value(r, 0)), static_cast<std::uint16_t>(holds.integer(r, 1))});
    for (int r = 0; r < stats.rows(); ++r)
        out.stats.push_back({std::string(stats.value(r, 0)), LineStatsFromResult(stats, r, 1)});
    return true;
}

bool PgTableEditor::fillEmptyTable(const TableContents& contents) {
    error_.clear();
    return inTransaction([&] { return writeAll(contents); });
}

bool PgTableEditor::writeAll(const TableContents& contents) {
    // No other writer adds a row between the check and the copy; readers go on.
    PgResult counted;
    // EXCLUSIVE mode stops other writers but lets plain selects go on; the lock lasts until
    // inTransaction ends the transaction, so the tables stay empty between the count and the
    // inserts.
    if (!db_->exec("LOCK TABLE devices, records, holds, line_stats IN EXCLUSIVE MODE") ||
        !db_->runText("SELECT (SELECT count(*) FROM devices), (SELECT count(*) FROM records), "
                      "(SELECT count(*) FROM holds), (SELECT count(*) FROM line_stats)",
                      PgParams(), false, &counted) ||
        counted.rows() != 1)
        return failed();
    const TableCounts counts{counted.integer(0, 0), counted.integer(0, 1), counted.integer(0, 2),
                             counted.integer(0, 3)};
    // Any row in any of the four tables refuses the fill before anything is written.
    if (!counts.empty()) {
        error_ = NotEmptyMessage(counts);
        return false;
    }
    // Adds which row failed to the connection's error.
    const auto inserted = [&](bool ok, const std::string& what) {
        if (!ok)
            error_ = what + ": " + db_->error();
        return ok;
    };
    // Devices, records, holds, then statistics; the first failed insert stops the copy and
    // inTransaction rolls back every row inserted before it.
    for (const TableContents::Device& d : contents.devices)
        if (!inserted(db_->runText("INSERT INTO devices (driver, number, record) "
                                   "VALUES ($1, $2, $3)",
                                   PgParams()
                                       .text(d.driver)
                                       .integer(d.entry.number)
                                       .bytes(&d.entry.record, sizeof d.entry.record),
                                   false),
                      "device " + std::to_string(d.entry.number) + " of driver " + d.driver))
            return false;
    for (const TableContents::Record& r : contents.records)
        if (!inserted(db_->runText("INSERT INTO records (driver, number, content) "
                                   "VALUES ($1, $2, $3)",
                                   PgParams().text(r.driver).integer(r.number).bytes(
                                       &r.content, sizeof r.content),
                                   false),
                      "record " + std::to_string(r.number) + " of driver " + r.driver))
            return false;
    for (const TableContents::Hold& h : contents.holds)
        if (!inserted(db_->runText("INSERT INTO holds (driver, device) VALUES ($1, $2)",
                                   PgParams().text(h.driver).integer(h.device), false),
                      "hold of device " + std::to_string(h.device) + " of driver " + h.driver))
            return false;
    for (const TableContents::Stats& s : contents.stats) {
        const LineStatsRow& row = s.row;
        PgParams params;
        // Fills the eighteen parameters the insert below names, in order.
        AddLineStatsParams(params, s.driver, row);
        // nullif stores a zero good-read or offline time as NULL, so zero means no time.
        if (!inserted(
                db_->runText(
                    "INSERT INTO line_stats (driver, device, port, requests, good_replies, "
                    "no_response, crc_errors, header_errors, exception_replies, exceptions, "
                    "other_failures, write_attempts, write_failures, rtt_last_ms, rtt_total_ms, "
                    "rtt_samples, last_good_read, last_offline) VALUES ($1, $2, $3, $4, $5, $6, "
                    "$7, $8, $9, $10, $11, $12, $13, $14, $15, $16, nullif($17::bigint, 0), "
                    "nullif($18::bigint, 0))",
                    params, false),
                "line statistics of device " + std::to_string(row.device) + " of driver " +
                    s.driver))
            return false;
    }
    return true;
}

}  // namespace dravensil
