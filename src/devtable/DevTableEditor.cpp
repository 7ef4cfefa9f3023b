#include "devtable/DevTableEditor.h"

#include <cstring>

#include "devtable/DevTableSchema.h"
#include "devtable/LineStatsTable.h"
#include "devtable/RecordNumbers.h"
#include "devtable/RecordRoles.h"
#include "devtable/SqliteDb.h"

namespace dravensil {

std::unique_ptr<DevTableEditor> DevTableEditor::open(const std::string& databasePath,
                                                     std::string driverName, std::string& error) {
    auto db = openDevTableFile(databasePath, error);
    if (!db)
        return nullptr;
    return std::unique_ptr<DevTableEditor>(
        new DevTableEditor(std::move(db), std::move(driverName)));
}

DevTableEditor::DevTableEditor(std::unique_ptr<SqliteDb> db, std::string driverName)
    : db_(std::move(db)), driver_(std::move(driverName)) {}

DevTableEditor::~DevTableEditor() = default;

template <typename Body>
bool DevTableEditor::inTransaction(Body body) {
    if (!db_->exec("BEGIN IMMEDIATE", error_))
        return false;
    if (body()) {
        if (db_->exec("COMMIT", error_))
            return true;
    }
    std::string ignored;
    db_->exec("ROLLBACK", ignored);
    return false;
}

bool DevTableEditor::replaceDevices(const std::vector<DeviceEntry>& devices) {
    return inTransaction([&] {
        auto remove = db_->prepare("DELETE FROM devices WHERE driver = ?1", error_);
        auto insert = db_->prepare(
            "INSERT INTO devices (driver, number, record) VALUES (?1, ?2, ?3)", error_);
        // A device new to the table starts offline: its data record, never stored, would read as
        // status 0 (online) with zero values until the driver's first good read, and a device
        // whose port never opens would look online for ever. A record kept from before stays.
        auto offline = db_->prepare(
            "INSERT INTO records (driver, number, content) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (driver, number) DO NOTHING",
            error_);
        if (!remove || !insert || !offline)
            return false;
        RecordBuffer notRead{};
        notRead.status = 1;
        remove->bindText(1, driver_);
        if (remove->step() != SqliteStatement::Step::Done) {
            error_ = remove->message();
            return false;
        }
        for (const DeviceEntry& entry : devices) {
            insert->reset();
            insert->bindText(1, driver_);
            insert->bindInt(2, entry.number);
            insert->bindBlob(3, &entry.record, sizeof entry.record);
            if (insert->step() != SqliteStatement::Step::Done) {
                error_ = "device " + std::to_string(entry.number) + ": " + insert->message();
                return false;
            }
            if (!IsServedDeviceNumber(entry.number))
                continue;
            offline->reset();
            offline->bindText(1, driver_);
            offline->bindInt(2, dataRecord(entry.number));
            offline->bindBlob(3, &notRead, sizeof notRead);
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
            error_ = "device " + std::to_string(entry.number) + " has a damaged record";
            return false;
        }
        out.push_back(entry);
    }
}

bool DevTableEditor::driverKnown(bool& known) {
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

bool DevTableEditor::readRecord(std::uint16_t recordNumber, RecordBuffer& out) {
    return load(recordNumber, out);
}

bool DevTableEditor::patchRecord(std::uint16_t recordNumber, std::size_t offset,
                                 std::span<const std::uint8_t> bytes) {
    if (offset > sizeof(RecordBuffer) || bytes.size() > sizeof(RecordBuffer) - offset) {
        error_ = "bytes " + std::to_string(offset) + ".." +
                 std::to_string(offset + bytes.size() - 1) + " pass the end of the " +
                 std::to_string(sizeof(RecordBuffer)) + "-byte record";
        return false;
    }
    return inTransaction([&] {
        RecordBuffer record;
        if (!load(recordNumber, record))
            return false;
        std::memcpy(reinterpret_cast<std::uint8_t*>(&record) + offset, bytes.data(), bytes.size());
        return store(recordNumber, record);
    });
}

bool DevTableEditor::placeWriteRequest(std::uint16_t device, std::uint16_t start,
                                       std::span<const std::uint8_t> values,
                                       std::span<const std::uint8_t> mask) {
    if (!IsServedDeviceNumber(device)) {
        error_ = "device " + std::to_string(device) + " is outside " +
                 std::to_string(kFirstDeviceNumber) + ".." + std::to_string(kLastDeviceNumber);
        return false;
    }
    if (values.empty() || start >= kDataAreaSize || values.size() > kDataAreaSize - start) {
        error_ = "the values must lie within data bytes 0.." + std::to_string(kDataAreaSize - 1);
        return false;
    }
    if (!mask.empty() && mask.size() != values.size()) {
        error_ = "the mask must have as many bytes as the values";
        return false;
    }
    return inTransaction([&] {
        RecordBuffer data;
        RecordBuffer request;
        RecordBuffer summary;
        if (!load(dataRecord(device), data) || !load(writeRequestRecord(device), request) ||
            !load(kWriteSummaryRecord, summary))
            return false;
        std::memcpy(data.data + start, values.data(), values.size());
        request.rangeStart = start;
        request.rangeEnd = static_cast<std::uint16_t>(start + values.size() - 1);
        request.status = 1;
        request.request = 1;
        flagSummary(summary, device);
        if (!mask.empty()) {
            RecordBuffer maskRecord;
            if (!load(writeMaskRecord(device), maskRecord))
                return false;
            std::memcpy(maskRecord.data + start, mask.data(), mask.size());
            if (!store(writeMaskRecord(device), maskRecord))
                return false;
        }
        return store(dataRecord(device), data) && store(writeRequestRecord(device), request) &&
               store(kWriteSummaryRecord, summary);
    });
}

bool DevTableEditor::setHold(std::uint16_t device, bool on) {
    if (!IsServedDeviceNumber(device)) {
        error_ = "device " + std::to_string(device) + " is outside " +
                 std::to_string(kFirstDeviceNumber) + ".." + std::to_string(kLastDeviceNumber);
        return false;
    }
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

bool DevTableEditor::lineStats(std::vector<LineStatsRow>& out) {
    return ReadLineStats(*db_, driver_, out, error_);
}

}  // namespace dravensil
