// fault-helper: the other processes of a plant that the fault tests need, each bounded in time
// so that a test that dies leaves nothing held for long.
//
//   fault-helper hold-mutex NAME MS     takes the named mutex, prints "held", keeps it MS ms
//                                       (or until killed), then ends without releasing it
//   fault-helper lock-table FILE MS     takes the SQLite file's write lock, prints "locked",
//                                       holds it MS ms, prints "released"
//
// Exit status: 0 done, 1 the mutex or lock could not be taken, 2 usage error.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/NamedMutex.h"
#include "platform/posix/PosixNamedMutex.h"

namespace {

constexpr std::uint32_t kTakeTimeoutMs = 10000;

int holdMutex(const std::string& name, int ms) {
    dravensil::PosixMutexProvider mutexes;
    const std::unique_ptr<dravensil::NamedMutex> mutex = mutexes.createOrOpen(name);
    if (!mutex || mutex->wait(kTakeTimeoutMs) == dravensil::WaitResult::Timeout) {
        std::fprintf(stderr, "fault-helper: cannot take the mutex %s\n", name.c_str());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // Ends holding it: the next waiter finds the mutex abandoned, as after a crash.
    std::_Exit(0);
}

int lockTable(const std::string& file, int ms) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "fault-helper: cannot open %s\n", file.c_str());
        sqlite3_close(db);
        return 1;
    }
    sqlite3_busy_timeout(db, static_cast<int>(kTakeTimeoutMs));
    if (sqlite3_exec(db, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "fault-helper: cannot lock %s: %s\n", file.c_str(),
                     sqlite3_errmsg(db));
        sqlite3_close(db);
        return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::printf("released\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: fault-helper hold-mutex NAME MS | lock-table FILE MS\n");
        return 2;
    }
    const std::string command = argv[1];
    const int ms = std::atoi(argv[3]);
    if (command == "hold-mutex")
        return holdMutex(argv[2], ms);
    if (command == "lock-table")
        return lockTable(argv[2], ms);
    std::fprintf(stderr, "fault-helper: unknown command %s\n", command.c_str());
    return 2;
}
