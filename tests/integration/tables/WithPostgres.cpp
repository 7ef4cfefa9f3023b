// The tables of a build with PostgreSQL: a SQLite file, or a schema of the test's own on the
// PostgreSQL test server (the CTest fixture pg_server starts it).
#include <atomic>
#include <thread>

#include "devtable/postgres/PgConnection.h"
#include "integration/TestTable.h"
#include "unit/devtable/postgres/PgTestServer.h"

namespace dravensil::itest {
namespace {

// Every table of the schema, the order of a lock taken on all of them.
constexpr const char* kTables = "records, holds, line_stats, devices, devtable_marks";

// The test's own connection as the other client: it holds the lock in an open transaction and
// gives it up once hold has passed.
class PgWriteLock : public TableWriteLock {
public:
    PgWriteLock(const std::string& uri, std::chrono::milliseconds hold) : db_(uri, {}) {
        locked_ = db_.begin() &&
                  db_.exec((std::string("LOCK TABLE ") + kTables + " IN EXCLUSIVE MODE").c_str());
        if (!locked_)
            return;
        holder_ = std::thread([this, hold] {
            std::this_thread::sleep_for(hold);
            db_.rollback();
            released_ = true;
        });
    }
    ~PgWriteLock() override {
        if (holder_.joinable())
            holder_.join();
    }

    bool locked() const { return locked_; }
    std::string error() const { return db_.error(); }

    bool waitReleased(std::chrono::milliseconds) override {
        holder_.join();
        return released_;
    }

private:
    PgConnection db_;
    bool locked_ = false;
    std::atomic<bool> released_{false};
    std::thread holder_;
};

class PgTestTable : public TestTable {
public:
    PgTestTable() : shown_(PgConnection(database_.uri(), {}).name()) {}

    const std::string& location() const override { return database_.uri(); }
    std::string shownName() const override { return shown_; }

    std::unique_ptr<TableWriteLock> lockForWrites(std::chrono::milliseconds hold) override {
        auto lock = std::make_unique<PgWriteLock>(database_.uri(), hold);
        if (!lock->locked()) {
            ADD_FAILURE() << "the table was not locked: " << lock->error();
            return nullptr;
        }
        return lock;
    }

    // The table's relations give way to one of the same name that holds something else.
    void overwriteWithGarbage() override { replaceWithGarbage(); }

    void replaceWithGarbage() override {
        ASSERT_NO_FATAL_FAILURE(emptySchema());
        admin("CREATE TABLE records (garbage bytea)");
    }

    // The schema is emptied and build makes the new table in it: on a server a table cannot be
    // made elsewhere and renamed into place, so stores fail while it is built.
    void replaceWith(const std::function<void(const std::string&)>& build) override {
        ASSERT_NO_FATAL_FAILURE(emptySchema());
        build(database_.uri());
    }

private:
    void admin(const std::string& sql) {
        PgConnection db(database_.uri(), {});
        ASSERT_TRUE(db.exec(sql.c_str())) << db.error();
    }

    // Drops everything in the test's schema, with the sessions of others still connected.
    void emptySchema() {
        PgConnection db(database_.uri(), {});
        PgResult schema;
        ASSERT_TRUE(db.runText("SELECT current_schema()", PgParams{}, false, &schema))
            << db.error();
        ASSERT_EQ(schema.rows(), 1);
        const std::string name(schema.value(0, 0));
        ASSERT_TRUE(db.exec(("DROP SCHEMA " + name + " CASCADE; CREATE SCHEMA " + name).c_str()))
            << db.error();
    }

    TestDatabase database_;
    std::string shown_;
};

}  // namespace

std::vector<Engine> TableEngines() {
    return {Engine::Sqlite, Engine::Postgres};
}

std::unique_ptr<TestTable> MakeTestTable(Engine engine, const TempDir& dir) {
    if (engine == Engine::Postgres)
        return std::make_unique<PgTestTable>();
    return MakeSqliteTestTable(dir);
}

}  // namespace dravensil::itest
