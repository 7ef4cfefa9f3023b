#pragma once
// One connection to the device table's server, shared by the table views of a process (the
// driver view and one view per port thread), so that a driver holds one server connection
// however many ports it serves. The views take turns on it under a lock of the process; each
// keeps its own record buffer, failure streak and messages.
//
// No turn holds a port thread longer than kPgWaitSeconds: a turn's deadline is set when it is
// asked for, the wait for the lock counts toward it, and every call of the turn ends by it
// (PgConnection). A turn not granted by then fails with "the connection stayed busy".
//
// A statement waits at most kPgLockTry for a lock another session (the host) holds, so that a
// store meeting a locked table does not hold the connection, and with it every other port's
// reads, for the whole store wait: the store gives the turn up and tries again, in new turns,
// until the store wait is spent, as a store on SQLite waits for its lock.
//
// A connection known to be broken is not tried by every view in turn: a failed attempt to open
// it is made again only after kPgRetryWait; until then, and while a new attempt after a failed
// one is under way, every turn fails at once with the reason of the failed attempt. A connection
// that broke under a statement is tried again by the next turn, and the views behind it wait for
// their turns as usual meanwhile.
//
// The device list: every device record and device range a view read is kept, by driver, so
// that a view made while the server does not answer (a port thread started after the server
// went away) serves the devices the driver view read at the start; its stores fail and are
// reported until the server answers again.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devtable/DevDataStruct.h"
#include "devtable/postgres/PgConnection.h"

namespace dravensil {

// Wait before a failed attempt to open the connection is made again.
inline constexpr std::chrono::milliseconds kPgRetryWait{1000};
// Longest one statement waits for a lock, and the pause between two tries of a store that met
// one: the other views take their turns in it.
inline constexpr std::chrono::milliseconds kPgLockTry{200};
inline constexpr std::chrono::milliseconds kPgLockTryPause{20};

class PgTableConnection {
public:
    PgTableConnection(std::string uri, std::vector<PgConnection::Statement> statements,
                      std::chrono::milliseconds retryWait = kPgRetryWait);

    const std::string& uri() const { return uri_; }
    // The server for messages: host, port and database.
    const std::string& name() const { return db_.name(); }
    // Exchanges with the server so far (PgConnection::roundTrips).
    std::uint64_t roundTrips();
    // While on, the call in progress ends at once and every turn fails at once
    // (DevTableFactory::cutShortCalls).
    void cutShort(bool on);

    // The connection for one operation of a view, open; ok() false with error() saying why not.
    class Turn {
    public:
        explicit Turn(PgTableConnection& shared);
        // A turn that, its wait included, ends by deadline.
        Turn(PgTableConnection& shared, PgClock::time_point deadline);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

        bool ok() const { return granted_ && error_.empty(); }
        const std::string& error() const { return error_; }
        // Whether the server answered but refused the statements: no device table there.
        bool notATable() const { return notATable_; }
        PgConnection& db() { return shared_.db_; }

    private:
        PgTableConnection& shared_;
        bool granted_ = false;
        bool notATable_ = false;
        std::string error_;
    };

    // Runs operation in a turn, and again in new turns while it fails by a lock wait and the
    // store wait (kPgWaitSeconds from now) leaves room for another try. True when it
    // succeeded; false when it failed (it says why) or a turn was not granted (turnError says
    // why).
    bool runInTurns(const std::function<bool(PgConnection&)>& operation, std::string& turnError);

    // The device list as views read it (see above).
    struct DeviceRange {
        std::uint16_t first = 1;
        std::uint16_t last = 0;
    };
    void keepRange(const std::string& driver, DeviceRange range);
    std::optional<DeviceRange> keptRange(const std::string& driver);
    void keepDevice(const std::string& driver, std::uint16_t device,
                    const std::optional<DevDataStruct>& record);
    // nullopt when the device was never read; a device read as absent holds a nullopt record.
    std::optional<std::optional<DevDataStruct>> keptDevice(const std::string& driver,
                                                           std::uint16_t device);

private:
    // Takes the turn, waiting for it until deadline; false when it stayed taken.
    bool takeTurn(PgClock::time_point deadline);
    void giveTurn();
    // Whether a turn may try the connection now; the failure that says why not otherwise.
    bool mayTry(std::string& failure, bool& notATable);
    void noteAttempt(bool opened, const std::string& failure, bool notATable);

    struct DriverDevices {
        std::optional<DeviceRange> range;
        std::map<std::uint16_t, std::optional<DevDataStruct>> records;
    };

    std::string uri_;
    std::chrono::milliseconds retryWait_;
    // The turn: taken by one view at a time, waited for until a deadline. A flag under a mutex
    // and a condition rather than a timed mutex, whose timed lock the thread checker cannot see.
    std::mutex turnLock_;
    std::condition_variable turnFree_;
    bool turnTaken_ = false;  // guarded by turnLock_
    std::atomic<bool> cutShort_{false};
    PgConnection db_;  // used by the view holding the turn

    std::mutex state_;  // guards what follows
    bool attempting_ = false;
    bool failed_ = false;  // the latest attempt to open the connection failed
    bool failedNotATable_ = false;
    PgClock::time_point nextAttempt_{};
    std::string failure_;
    std::map<std::string, DriverDevices> devices_;
};

}  // namespace dravensil
