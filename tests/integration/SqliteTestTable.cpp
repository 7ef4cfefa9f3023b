/*
 * Provides the SQLite form of the test table: a database file named devtable.sqlite3 inside a
 * TempDir that the object only refers to, so that folder must outlive it. Write locks come from a
 * separate fault-helper process running lock-table on the file. The object reports "locked" once
 * it holds the lock, and "released" after the requested hold. The garbage and replacement methods
 * either write over the file in place or build a new file beside it and rename it over the table.
 * EngineName and MakeSqliteTestTable are the shared entry points for parameterised tests.
 */
#include <cstdio>
#include <fstream>

#include "TestTable.h"

namespace dravensil::itest {
namespace {

// The other process holding the lock: fault-helper's lock-table.
class SqliteWriteLock : public TableWriteLock {
public:
    // The helper starts at once, with the hold passed in milliseconds (a 2s hold becomes "2000").
    // The lock is only known to be held after locked() returns true.
    SqliteWriteLock(const std::string& file, std::chrono::milliseconds hold)
        : locker_(binPath("fault-helper"), {"lock-table", file, std::to_string(hold.count())}),
          hold_(hold) {}

    // Gives the helper up to 15s to print "locked"; false means the line never came.
    bool locked() { return locker_.waitForLine("locked", 15s).has_value(); }
    std::string error() const { return locker_.err(); }

    // Because the helper lets go only after its hold, the wait covers hold plus timeout: a 2000ms
    // hold and a 500ms timeout wait up to 2500ms. The helper must then also exit with status 0
    // within 5s.
    bool waitReleased(std::chrono::milliseconds timeout) override {
        const bool released = locker_.waitForLine("released", hold_ + timeout).has_value();
        return released && locker_.wait(5s) == 0;
    }

private:
    Process locker_;
    std::chrono::milliseconds hold_;
};

class SqliteTestTable : public TestTable {
public:
    explicit SqliteTestTable(const TempDir& dir) : dir_(dir), file_(dir.file("devtable.sqlite3")) {}

    const std::string& location() const override { return file_; }
    std::string shownName() const override { return file_; }

    // On failure this records a non-fatal test failure and returns nullptr, so callers must check
    // the result before using it.
    std::unique_ptr<TableWriteLock> lockForWrites(std::chrono::milliseconds hold) override {
        auto lock = std::make_unique<SqliteWriteLock>(file_, hold);
        if (!lock->locked()) {
            ADD_FAILURE() << "the table was not locked: " << lock->error();
            return nullptr;
        }
        return lock;
    }

    // Opening with in|out keeps the file's length and overwrites only its first 64 KiB. A missing
    // file fails the assertion instead of being created.
    void overwriteWithGarbage() override {
        std::ofstream file(file_, std::ios::binary | std::ios::in | std::ios::out);
        ASSERT_TRUE(file) << file_;
        // Each byte is the top byte of a multiply-and-add state, so the garbage is the same on
        // every run and is not one repeated value.
        std::uint32_t state = 0x9E3779B9U;
        for (int i = 0; i < 64 * 1024; ++i) {
            state = state * 1664525U + 1013904223U;
            file.put(static_cast<char>(state >> 24));
        }
        ASSERT_TRUE(file.flush());
    }

    void replaceWithGarbage() override {
        replaceWith([](const std::string& file) {
            std::ofstream(file, std::ios::binary) << std::string(64 * 1024, '\x5A');
        });
    }

    // The new file is made beside the table and then renamed over it, its log removed first:
    // a file and its log are swapped together, as an operator replaces a table.
    void replaceWith(const std::function<void(const std::string&)>& build) override {
        // The counter gives every call its own file name, so repeated replacements never meet a
        // leftover file.
        const std::string next =
            dir_.file("replacement-" + std::to_string(++replacements_) + ".sqlite3");
        build(next);
        std::remove((file_ + "-wal").c_str());
        std::remove((file_ + "-shm").c_str());
        ASSERT_EQ(std::rename(next.c_str(), file_.c_str()), 0);
    }

private:
    const TempDir& dir_;
    std::string file_;
    int replacements_ = 0;
};

}  // namespace

// Any engine other than Postgres is named Sqlite.
std::string EngineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::Postgres ? "Postgres" : "Sqlite";
}

std::unique_ptr<TestTable> MakeSqliteTestTable(const TempDir& dir) {
    return std::make_unique<SqliteTestTable>(dir);
}

}  // namespace dravensil::itest
