/*
 * Shares one PgConnection among a process's table views by handing out turns on it. A Turn's
 * constructor checks the cut-short flag, then the back-off after a failed open (mayTry), then
 * waits for the turn until its deadline, and opens the connection when needed, recording the
 * outcome through noteAttempt; its destructor clears the deadline and frees the turn. runInTurns
 * repeats an operation in new turns while it fails by a lock wait. The back-off fields and the
 * per-driver device list sit under state_, apart from turnLock_, so reading them does not take the
 * turn.
 */
#include "devtable/postgres/PgTableConnection.h"

#include <thread>

namespace dravensil {

// db_ is built from uri_, so uri_ must stay declared before db_ in the class for it to be
// initialised first.
PgTableConnection::PgTableConnection(std::string uri,
                                     std::vector<PgConnection::Statement> statements,
                                     std::chrono::milliseconds retryWait)
    : uri_(std::move(uri)), retryWait_(retryWait), db_(uri_, std::move(statements), false) {
    // Caps each statement's lock wait at kPgLockTry, so a store meeting a lock ends its try early
    // and runInTurns can let other views in between tries.
    db_.setLockWait(kPgLockTry);
    // The connection watches the same atomic cutShort sets, which is how a call already in
    // progress ends.
    db_.setCutShort(&cutShort_);
}

void PgTableConnection::cutShort(bool on) {
    cutShort_.store(on);
}

std::uint64_t PgTableConnection::roundTrips() {
    // A turn is taken so db_ is not read while another view uses it; 0 is returned when the turn
    // stays busy for kPgWaitSeconds.
    if (!takeTurn(PgClock::now() + std::chrono::seconds(kPgWaitSeconds)))
        return 0;
    const std::uint64_t count = db_.roundTrips();
    giveTurn();
    return count;
}

bool PgTableConnection::takeTurn(PgClock::time_point deadline) {
    std::unique_lock lock(turnLock_);
    // The predicate absorbs spurious wakeups; wait_until yields false only when the deadline
    // passes with the turn still taken.
    if (!turnFree_.wait_until(lock, deadline, [this] { return !turnTaken_; }))
        return false;
    turnTaken_ = true;
    return true;
}

void PgTableConnection::giveTurn() {
    {
        const std::lock_guard lock(turnLock_);
        turnTaken_ = false;
    }
    // Notified after releasing turnLock_, and only one waiter, since only one can take the turn.
    turnFree_.notify_one();
}

bool PgTableConnection::mayTry(std::string& failure, bool& notATable) {
    const std::lock_guard lock(state_);
    // After a connection that was open broke, its first new attempt is awaited like any turn:
    // it usually takes a moment, and failing the other views meanwhile would report a fault the
    // server does not have.
    if (!failed_)
        return true;
    // Example: an open fails at time t with retryWait 1000 ms; every turn before t + 1 s, or while
    // another view is opening, fails here at once with the recorded reason.
    if (attempting_ || PgClock::now() < nextAttempt_) {
        failure = failure_.empty() ? "the connection to the server is being opened" : failure_;
        notATable = failedNotATable_;
        return false;
    }
    // The back-off has passed and no attempt is under way: this turn may make the new attempt.
    return true;
}

void PgTableConnection::noteAttempt(bool opened, const std::string& failure, bool notATable) {
    const std::lock_guard lock(state_);
    attempting_ = false;
    // A success clears failed_, so later turns pass mayTry; failure_ and nextAttempt_ are only
    // read again after a new failure.
    failed_ = !opened;
    failedNotATable_ = !opened && notATable;
    if (!opened) {
        failure_ = failure;
        nextAttempt_ = PgClock::now() + retryWait_;
    }
}

PgTableConnection::Turn::Turn(PgTableConnection& shared)
    : Turn(shared, PgClock::now() + std::chrono::seconds(kPgWaitSeconds)) {}

PgTableConnection::Turn::Turn(PgTableConnection& shared, PgClock::time_point deadline)
    : shared_(shared) {
    // Checked before any wait, so a cut-short turn never queues.
    if (shared_.cutShort_.load()) {
        error_ = "cut short: the driver stops polling";
        return;
    }
    if (!shared_.mayTry(error_, notATable_))
        return;
    if (!shared_.takeTurn(deadline)) {
        error_ =
            "the connection to the server stayed busy for " + std::to_string(kPgWaitSeconds) + " s";
        return;
    }
    // Set before the open is tried, so the destructor frees the turn even when the open fails.
    granted_ = true;
    PgConnection& db = shared_.db_;
    // The same deadline that bounded the wait bounds every call of the turn.
    db.setDeadline(deadline);
    if (db.isOpen())
        return;
    // Another view may have failed to open it while this one waited for its turn.
    if (!shared_.mayTry(error_, notATable_))
        return;
    {
        const std::lock_guard lock(shared_.state_);
        // While this is set, other views' mayTry fails at once instead of making a second attempt.
        shared_.attempting_ = true;
    }
    const bool opened = db.ensureOpen();
    notATable_ = !opened && db.refusedStatements();
    if (!opened)
        error_ = db.error();
    shared_.noteAttempt(opened, error_, notATable_);
}

PgTableConnection::Turn::~Turn() {
    if (!granted_)
        return;
    shared_.db_.clearDeadline();
    shared_.giveTurn();
}

bool PgTableConnection::runInTurns(const std::function<bool(PgConnection&)>& operation,
                                   std::string& turnError) {
    const PgClock::time_point deadline = PgClock::now() + std::chrono::seconds(kPgWaitSeconds);
    // Room for a try: its lock wait, and a round trip's worth besides, before the deadline.
    const auto roomForATry = kPgLockTry + kPgLockTryPause + std::chrono::milliseconds(250);
    for (;;) {
        {
            Turn turn(*this, deadline);
            if (!turn.ok()) {
                turnError = turn.error();
                return false;
            }
            turnError.clear();
            if (operation(turn.db()))
                return true;
            // Only a failure that ended a lock wait is tried again; any other failure is the
            // operation's own.
            if (!turn.db().lockWaitEnded() || PgClock::now() + roomForATry > deadline)
                return false;
        }
        // The pause runs after the Turn's block has ended, so the turn is free and other views can
        // take it meanwhile.
        std::this_thread::sleep_for(kPgLockTryPause);
    }
}

void PgTableConnection::keepRange(const std::string& driver, DeviceRange range) {
    const std::lock_guard lock(state_);
    // operator[] makes the driver's entry on its first keep.
    devices_[driver].range = range;
}

std::optional<PgTableConnection::DeviceRange> PgTableConnection::keptRange(
    const std::string& driver) {
    const std::lock_guard lock(state_);
    const auto found = devices_.find(driver);
    return found == devices_.end() ? std::nullopt : found->second.range;
}

void PgTableConnection::keepDevice(const std::string& driver, std::uint16_t device,
                                   const std::optional<DevDataStruct>& record) {
    const std::lock_guard lock(state_);
    // A nullopt record marks a device read as absent, which keptDevice tells apart from one never
    // read.
    devices_[driver].records[device] = record;
}

std::optional<std::optional<DevDataStruct>> PgTableConnection::keptDevice(const std::string& driver,
                                                                          std::uint16_t device) {
    const std::lock_guard lock(state_);
    const auto found = devices_.find(driver);
    if (found == devices_.end())
        return std::nullopt;
    const auto record = found->second.records.find(device);
    if (record == found->second.records.end())
        return std::nullopt;
    return record->second;
}

}  // namespace dravensil
