#pragma once
// The stack the fault tests break: fieldsim with one register slave on each of COM3 and COM4,
// device 1 on COM3 (it also writes the data log) and device 2 on COM4, the host stand-in and
// the driver, both devices online with the slaves' values once SetUp is done.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DriverStack.h"

namespace dravensil::itest {

class FaultStack : public DriverStack {
protected:
    static constexpr std::uint16_t kDevCom3 = 1;
    static constexpr std::uint16_t kDevCom4 = 2;

    explicit FaultStack(Engine engine = Engine::Sqlite);
    void SetUp() override;

    // The field of the stack, as fieldsim's config text (also used to start it again).
    static const std::string& fieldToml();

    // Sets the four registers of both slaves to first, first + 1, ... through field.
    static void setSlaves(Fieldsim& field, int first);
    // The data-record bytes of four registers first, first + 1, ...
    static Bytes registerBytes(int first);

    // Waits until device d's record holds values with status 0 (online), or with zeros and
    // status 1 (offline); the record last read.
    RecordBuffer waitOnline(std::uint16_t d, const Bytes& values,
                            std::chrono::milliseconds timeout = 30s);
    RecordBuffer waitOffline(std::uint16_t d, std::chrono::milliseconds timeout = 30s);
    // Both devices come online with the registers first, first + 1, ...
    void expectBothOnlineWith(int first);

    // Requests each station of field has received ("COM3:1" -> count).
    static std::map<std::string, long> requestCounts(Fieldsim& field);
    // Every port thread is alive and polling: each station of field receives new requests
    // within timeout.
    static void expectEveryPortPolls(Fieldsim& field, std::chrono::milliseconds timeout = 15s);
    // The driver's window thread answers: close-driver is delivered, and the driver ends with
    // status 0 within a few seconds and removes its window's socket.
    void expectDriverEndsOnClose();

    // The socket file of the driver's window (language 1).
    std::string driverSocket() const;
    // SIGKILL, then waits for the end.
    static void kill(Process& process);
    // Lines of the driver's standard error that contain text.
    std::size_t driverErrorLinesWith(const std::string& text) const;

    // --- the faults ---
    // Another process takes the host's database mutex and is killed while holding it. The hold
    // is short: the mutex is shared by every program of the machine.
    void holdDbMutexAndKill();
    // Another client write-locks the table for lockMs, longer than a store waits for it; every
    // port is still polled while it holds the lock. Returns once the lock is released.
    void lockTableAndPoll(int lockMs = 12000);
    // The table is overwritten with garbage while the driver has it open.
    void overwriteTableWithGarbage();
    // The driver gets a file size limit and device 1's data log (current and next ten-minute
    // file) is filled to just below it; returns once the appends have reached the limit.
    void fillDataLogToLimit();
    // Lifts the driver's file size limit again.
    void liftFileSizeLimit();
    // Whether a data log grows past the limit (logging resumed) within a bounded wait.
    bool waitForDataLogGrowth();
    // What the driver appended to the data log files behind the filling.
    std::string dataLogAppended() const;

    static constexpr std::size_t kFileSizeLimit = 8u << 20;
    static constexpr std::size_t kLogRoomLeft = 4096;

private:
    std::vector<std::string> dataLogs_;  // the filled data log files
    std::size_t dataLogSize() const;     // the largest of them
};

}  // namespace dravensil::itest
