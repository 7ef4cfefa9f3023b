/*
 * Provides an in-memory device table for tests. MemoryDevTable owns a shared State and hands out
 * views through openDriverView and openPortView. A view knows the table only when its driver name
 * matched at open time. Views answer device reads, record loads and stores, and line statistics
 * under the state's lock, logging each record Get and Set as a TableCall. State also serves as the
 * RecordAccess on which StoreWithRoles and RequestWaits act. Test setters preload devices and
 * records, and script holds and failures.
 */
#include "fakes/MemoryDevTable.h"

#include <cstring>

#include "devtable/RecordRoles.h"

namespace dravensil {

// State derives from RecordAccess so the record-role helpers read and write its maps directly
// while a view holds the lock.
struct MemoryDevTable::State : RecordAccess {
    mutable std::mutex mutex;
    std::string driver = "Dravensil";
    std::map<std::uint16_t, DevDataStruct> devices;
    std::map<std::uint16_t, RecordBuffer> records;
    // Devices held by setHold; a held device makes the store gate answer 0.
    std::map<std::uint16_t, bool> holds;
    std::set<std::uint16_t> failingLoads;  // record numbers whose loads fail
    std::vector<TableCall> calls;
    std::map<std::uint16_t, LineStatsRow> lineStats;  // by device
    int lineStatsStores = 0;
    bool openFails = false;
    bool storesFail = false;
    // Views that exist now, counted by each view's constructor and destructor.
    int openViews = 0;

    // Callers hold mutex.
    RecordBuffer load(std::uint16_t recordNumber) const {
        // A record never stored reads as a default-constructed RecordBuffer, not as a failure.
        const auto found = records.find(recordNumber);
        return found == records.end() ? RecordBuffer{} : found->second;
    }

    // The record roles' access; callers hold mutex.
    bool load(std::uint16_t recordNumber, RecordBuffer& out) override {
        // This load always succeeds; a missing record gives the default buffer.
        out = load(recordNumber);
        return true;
    }
    bool store(std::uint16_t recordNumber, const RecordBuffer& in) override {
        records[recordNumber] = in;
        return true;
    }
    // A missing device still returns true, with found false and a default record.
    bool loadDevice(std::uint16_t device, DevDataStruct& out, bool& found) override {
        const auto at = devices.find(device);
        found = at != devices.end();
        out = found ? at->second : DevDataStruct{};
        return true;
    }

    // The store gate's answer for device d; callers hold mutex.
    int gate(std::uint16_t device) {
        const auto held = holds.find(device);
        bool waits = false;
        RequestWaits(*this, device, waits);
        // The gate answers 0 while the device is held or RequestWaits reports a waiting request,
        // and 1 otherwise.
        return (held != holds.end() && held->second) || waits ? 0 : 1;
    }
};

namespace {

class MemoryTableView final : public DevTable {
public:
    MemoryTableView(std::shared_ptr<MemoryDevTable::State> state, bool known, std::string portPath)
        : state_(std::move(state)), known_(known), portPath_(std::move(portPath)) {
        std::lock_guard lock(state_->mutex);
        ++state_->openViews;
        // First and last device are the smallest and largest numbers in the ordered map. An
        // unknown view or an empty table leaves them untouched.
        if (known_ && !state_->devices.empty()) {
            firstDevice = state_->devices.begin()->first;
            lastDevice = state_->devices.rbegin()->first;
        }
    }

    ~MemoryTableView() override {
        std::lock_guard lock(state_->mutex);
        --state_->openViews;
    }

    int GetDevStruct(std::uint16_t device, DevDataStruct* record) override {
        if (record == nullptr)
            return 0;
        // The record is zeroed before the lookup, so every 0 answer leaves zeros behind.
        std::memset(record, 0, sizeof *record);
        std::lock_guard lock(state_->mutex);
        const auto found = state_->devices.find(device);
        if (!known_ || found == state_->devices.end())
            return 0;
        *record = found->second;
        // On a port view, a device of another port is still returned, but with enabled set to 0.
        if (!portPath_.empty() && fieldText(record->portPath) != portPath_)
            record->enabled = 0;
        return 1;
    }

    int GetDevData(std::uint16_t recordNumber) override {
        std::lock_guard lock(state_->mutex);
        int result = 1;
        // Record numbers that storeGateDevice maps to a device answer the gate without loading,
        // and recordBuffer keeps its earlier content. An unknown view always gets 1 here.
        if (const auto device = storeGateDevice(recordNumber)) {
            result = known_ ? state_->gate(*device) : 1;
        } else if (state_->failingLoads.count(recordNumber) != 0) {
            recordBuffer = RecordBuffer{};
            result = 0;
        } else {
            // An unknown view gets an empty buffer but still answers 1.
            recordBuffer = known_ ? state_->load(recordNumber) : RecordBuffer{};
        }
        state_->calls.push_back({TableCall::Kind::Get, recordNumber, recordBuffer, result});
        return result;
    }

    int SetDevData(std::uint16_t recordNumber) override {
        std::lock_guard lock(state_->mutex);
        const int result = state_->storesFail ? 0 : 1;
        // The call is logged before the store, so failed and unknown-view stores appear in calls()
        // too. An unknown view answers 1 yet stores nothing.
        state_->calls.push_back({TableCall::Kind::Set, recordNumber, recordBuffer, result});
        if (!known_ || state_->storesFail)
            return result;
        StoreWithRoles(*state_, recordNumber, recordBuffer);
        return 1;
    }

    int SetLineStats(std::span<const LineStatsRow> rows) override {
        std::lock_guard lock(state_->mutex);
        // Every call is counted, failures included.
        ++state_->lineStatsStores;
        if (!known_ || state_->storesFail)
            return 0;
        // Rows are keyed by device, so a later row for the same device replaces an earlier one.
        for (const LineStatsRow& row : rows)
            state_->lineStats[row.device] = row;
        return 1;
    }

private:
    std::shared_ptr<MemoryDevTable::State> state_;
    bool known_;            // the view's driver is the table's
    std::string portPath_;  // empty for the driver view
};

}  // namespace

// Views hold the state by shared_ptr, so they stay usable after the MemoryDevTable is destroyed.
MemoryDevTable::MemoryDevTable() : state_(std::make_shared<State>()) {}

MemoryDevTable::~MemoryDevTable() = default;

void MemoryDevTable::setDriverName(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    state_->driver = name;
}

void MemoryDevTable::putDevice(std::uint16_t number, const DevDataStruct& record) {
    std::lock_guard lock(state_->mutex);
    state_->devices[number] = record;
}

void MemoryDevTable::setRecord(std::uint16_t recordNumber, const RecordBuffer& content) {
    std::lock_guard lock(state_->mutex);
    state_->records[recordNumber] = content;
}

RecordBuffer MemoryDevTable::record(std::uint16_t recordNumber) const {
    std::lock_guard lock(state_->mutex);
    return state_->load(recordNumber);
}

void MemoryDevTable::setHold(std::uint16_t device, bool on) {
    std::lock_guard lock(state_->mutex);
    state_->holds[device] = on;
}

void MemoryDevTable::setOpenFails(bool fails) {
    std::lock_guard lock(state_->mutex);
    state_->openFails = fails;
}

void MemoryDevTable::setLoadFails(std::uint16_t recordNumber, bool fails) {
    std::lock_guard lock(state_->mutex);
    if (fails)
        state_->failingLoads.insert(recordNumber);
    else
        state_->failingLoads.erase(recordNumber);
}

void MemoryDevTable::setStoresFail(bool fails) {
    std::lock_guard lock(state_->mutex);
    state_->storesFail = fails;
}

std::vector<TableCall> MemoryDevTable::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

// Lists Set calls for one record, failed ones included.
std::vector<TableCall> MemoryDevTable::stores(std::uint16_t recordNumber) const {
    std::lock_guard lock(state_->mutex);
    std::vector<TableCall> found;
    for (const TableCall& call : state_->calls)
        if (call.kind == TableCall::Kind::Set && call.recordNumber == recordNumber)
            found.push_back(call);
    return found;
}

std::map<std::uint16_t, LineStatsRow> MemoryDevTable::lineStats() const {
    std::lock_guard lock(state_->mutex);
    return state_->lineStats;
}

int MemoryDevTable::lineStatsStores() const {
    std::lock_guard lock(state_->mutex);
    return state_->lineStatsStores;
}

void MemoryDevTable::clearCalls() {
    // Only the call log is cleared; stored records, line statistics and their store count stay.
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
}

int MemoryDevTable::openViews() const {
    std::lock_guard lock(state_->mutex);
    return state_->openViews;
}

std::unique_ptr<DevTable> MemoryDevTable::openDriverView(const std::string& driverName) {
    return openView(driverName, "");
}

std::unique_ptr<DevTable> MemoryDevTable::openPortView(const std::string& driverName,
                                                       std::uint16_t portNumber) {
    // Only ports 1 to 256 get a view. Port 3 maps to the path \\.\COM3, which GetDevStruct
    // compares with each device's portPath.
    if (portNumber < 1 || portNumber > 256)
        return nullptr;
    return openView(driverName, "\\\\.\\COM" + std::to_string(portNumber));
}

std::unique_ptr<DevTable> MemoryDevTable::openView(const std::string& driverName,
                                                   std::string portPath) {
    bool known = false;
    {
        std::lock_guard lock(state_->mutex);
        // openFails and the driver match are read when the view opens. Later changes by
        // setDriverName do not reach views already open.
        if (state_->openFails)
            return nullptr;
        known = driverName == state_->driver;
    }
    // The view is made after the lock is released, because its constructor takes the same lock.
    return std::make_unique<MemoryTableView>(state_, known, std::move(portPath));
}

}  // namespace dravensil
