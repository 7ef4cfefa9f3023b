#include "devtable/postgres/PgTableEditor.h"

#include <cstring>

#include "devtable/LineStatsTable.h"
#include "devtable/RecordNumbers.h"
#include "devtable/RecordRoles.h"
#include "devtable/postgres/PgConnection.h"
#include "devtable/postgres/PgSchema.h"

namespace dravensil {

std::unique_ptr<PgTableEditor> PgTableEditor::open(const std::string& uri, std::string driverName,
                                                   std::string& error) {
    auto db = std::make_unique<PgConnection>(uri, std::vector<PgConnection::Statement>{});
    std::string why;
    if (!db->ensureOpen()) {
        error = db->name() + ": " + db->error();
        return nullptr;
    }
    if (!checkPgDevTable(*db, why)) {
        error = db->name() + ": " + why;
        return nullptr;
    }
    return std::unique_ptr<PgTableEditor>(new PgTableEditor(std::move(db), std::move(driverName)));
}

PgTableEditor::PgTableEditor(std::unique_ptr<PgConnection> db, std::string driverName)
    : db_(std::move(db)), driver_(std::move(driverName)) {}

PgTableEditor::~PgTableEditor() = default;

bool PgTableEditor::failed() {
    error_ = db_->error();
    return false;
}

template <typename Body>
bool PgTableEditor::inTransaction(Body body) {
    if (!db_->begin())
        return failed();
    if (body() && db_->commit())
        return true;
    if (error_.empty())
        error_ = db_->error();
    db_->rollback();
    return false;
}

bool PgTableEditor::replaceDevices(const std::vector<DeviceEntry>& devices) {
    error_.clear();
    return inTransaction([&] {
        if (!db_->runText("DELETE FROM devices WHERE driver = $1", PgParams().text(driver_), false))
            return failed();
        for (const DeviceEntry& entry : devices) {
            if (!db_->runText("INSERT INTO devices (driver, number, record) VALUES ($1, $2, $3)",
                              PgParams()
                                  .text(driver_)
                                  .integer(entry.number)
                                  .bytes(&entry.record, sizeof entry.record),
                              false)) {
                error_ = "device " + std::to_string(entry.number) + ": " + db_->error();
                return false;
            }
        }
        return true;
    });
}

bool PgTableEditor::load(std::uint16_t recordNumber, RecordBuffer& out, bool lock) {
    std::memset(&out, 0, sizeof out);
    const PgParams key = PgParams().text(driver_).integer(recordNumber);
    // A record read for a change is locked; one never stored gets a row of zeros to lock.
    if (lock && !db_->runText("INSERT INTO records (driver, number, content) "
                              "VALUES ($1, $2, decode(repeat('00', 1030), 'hex')) "
                              "ON CONFLICT (driver, number) DO NOTHING",
                              key, false))
        return failed();
    PgResult result;
    if (!db_->runText(lock ? "SELECT content FROM records WHERE driver = $1 AND number = $2 "
                             "FOR UPDATE"
                           : "SELECT content FROM records WHERE driver = $1 AND number = $2",
                      key, true, &result))
        return failed();
    if (result.rows() == 0)
        return true;
    const std::string_view bytes = result.value(0, 0);
    if (bytes.size() != sizeof out) {
        error_ = "record " + std::to_string(recordNumber) + " is damaged";
        return false;
    }
    std::memcpy(&out, bytes.data(), sizeof out);
    return true;
}

bool PgTableEditor::store(std::uint16_t recordNumber, const RecordBuffer& in) {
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
        // Binary results: the number is a 4-byte integer in network order.
        const std::string_view number = result.value(r, 0);
        const std::string_view record = result.value(r, 1);
        DeviceEntry entry{};
        if (number.size() != 4 || record.size() != sizeof entry.record) {
            error_ = "a device has a damaged record";
            return false;
        }
        entry.number = static_cast<std::uint16_t>(static_cast<std::uint8_t>(number[2]) << 8 |
                                                  static_cast<std::uint8_t>(number[3]));
        std::memcpy(&entry.record, record.data(), sizeof entry.record);
        out.push_back(entry);
    }
    return true;
}

bool PgTableEditor::patchRecord(std::uint16_t recordNumber, std::size_t offset,
                                std::span<const std::uint8_t> bytes) {
    error_.clear();
    if (offset > sizeof(RecordBuffer) || bytes.size() > sizeof(RecordBuffer) - offset) {
        error_ = "bytes " + std::to_string(offset) + ".." +
                 std::to_string(offset + bytes.size() - 1) + " pass the end of the " +
                 std::to_string(sizeof(RecordBuffer)) + "-byte record";
        return false;
    }
    return inTransaction([&] {
        RecordBuffer record;
        if (!load(recordNumber, record, true))
            return false;
        std::memcpy(reinterpret_cast<std::uint8_t*>(&record) + offset, bytes.data(), bytes.size());
        return store(recordNumber, record);
    });
}

bool PgTableEditor::heldDevices(std::vector<std::uint16_t>& out) {
    out.clear();
    error_.clear();
    PgResult result;
    if (!db_->runText("SELECT device FROM holds WHERE driver = $1 ORDER BY device",
                      PgParams().text(driver_), false, &result))
        return failed();
    for (int r = 0; r < result.rows(); ++r)
        out.push_back(static_cast<std::uint16_t>(result.integer(r, 0)));
    return true;
}

bool PgTableEditor::readRecord(std::uint16_t recordNumber, RecordBuffer& out) {
    error_.clear();
    return load(recordNumber, out, false);
}

bool PgTableEditor::placeWriteRequest(std::uint16_t device, std::uint16_t start,
                                      std::span<const std::uint8_t> values,
                                      std::span<const std::uint8_t> mask) {
    error_.clear();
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
    // Rows are locked in one order everywhere: data record, write request record, write mask
    // record, summary.
    return inTransaction([&] {
        RecordBuffer data;
        RecordBuffer request;
        RecordBuffer summary;
        RecordBuffer maskRecord;
        if (!load(dataRecord(device), data, true) ||
            !load(writeRequestRecord(device), request, true) ||
            (!mask.empty() && !load(writeMaskRecord(device), maskRecord, true)) ||
            !load(kWriteSummaryRecord, summary, true))
            return false;
        std::memcpy(data.data + start, values.data(), values.size());
        request.rangeStart = start;
        request.rangeEnd = static_cast<std::uint16_t>(start + values.size() - 1);
        request.status = 1;
        request.request = 1;
        flagSummary(summary, device);
        if (!mask.empty()) {
            std::memcpy(maskRecord.data + start, mask.data(), mask.size());
            if (!store(writeMaskRecord(device), maskRecord))
                return false;
        }
        return store(dataRecord(device), data) && store(writeRequestRecord(device), request) &&
               store(kWriteSummaryRecord, summary);
    });
}

bool PgTableEditor::setHold(std::uint16_t device, bool on) {
    error_.clear();
    if (!IsServedDeviceNumber(device)) {
        error_ = "device " + std::to_string(device) + " is outside " +
                 std::to_string(kFirstDeviceNumber) + ".." + std::to_string(kLastDeviceNumber);
        return false;
    }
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
    if (!db_->runText(
            "SELECT device, port, requests, good_replies, no_response, crc_errors, "
            "header_errors, exception_replies, exceptions, other_failures, write_attempts, "
            "write_failures, rtt_last_ms, rtt_total_ms, rtt_samples, coalesce(last_good_read, 0), "
            "coalesce(last_offline, 0) FROM line_stats WHERE driver = $1 ORDER BY port, device",
            PgParams().text(driver_), false, &result))
        return failed();
    for (int r = 0; r < result.rows(); ++r) {
        LineStatsRow row;
        const auto count = [&](int column) {
            return static_cast<std::uint32_t>(result.integer(r, column));
        };
        row.device = static_cast<std::uint16_t>(result.integer(r, 0));
        row.port = static_cast<std::uint16_t>(result.integer(r, 1));
        row.requests = count(2);
        row.goodReplies = count(3);
        row.noResponse = count(4);
        row.crcErrors = count(5);
        row.headerErrors = count(6);
        row.exceptionReplies = count(7);
        ParseExceptionCounts(result.value(r, 8), row.exceptionsByCode);
        row.otherFailures = count(9);
        row.writeAttempts = count(10);
        row.writeFailures = count(11);
        row.rttLastMs = count(12);
        row.rttTotalMs = static_cast<std::uint64_t>(result.integer(r, 13));
        row.rttSamples = count(14);
        row.lastGoodReadMs = result.integer(r, 15);
        row.lastOfflineMs = result.integer(r, 16);
        out.push_back(row);
    }
    return true;
}

}  // namespace dravensil
