#pragma once
// The device table of one integration test, on either engine: a SQLite file in the test's
// directory, or a schema of its own on the PostgreSQL test server. The cases that concern the
// table take the engine as their parameter and run once on each engine this build has.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Harness.h"

namespace dravensil::itest {

enum class Engine { Sqlite, Postgres };

// The engines this build has: SQLite, and PostgreSQL where the build has libpq.
std::vector<Engine> TableEngines();

// The name a parameterised case carries for its engine ("Sqlite", "Postgres"); the PostgreSQL
// runs are told apart by it (they need the test server).
std::string EngineName(const ::testing::TestParamInfo<Engine>& info);

// Another client holding the table's write lock: stores wait for it, reads go on.
class TableWriteLock {
public:
    virtual ~TableWriteLock() = default;
    // Whether the lock was given up (its time over) within timeout.
    virtual bool waitReleased(std::chrono::milliseconds timeout) = 0;
};

class TestTable {
public:
    virtual ~TestTable() = default;

    // The value of KESTROVA_DEVTABLE and of the table tool's --table.
    virtual const std::string& location() const = 0;
    // How the programs name the table in their messages: the file's path, or the server's host,
    // port and database.
    virtual std::string shownName() const = 0;

    // Another client takes the write lock and holds it for hold; returns once it is held.
    virtual std::unique_ptr<TableWriteLock> lockForWrites(std::chrono::milliseconds hold) = 0;
    // The table's content is overwritten with garbage while the driver has it open.
    virtual void overwriteWithGarbage() = 0;
    // The table is swapped at once for garbage, as an operator replacing it by mistake.
    virtual void replaceWithGarbage() = 0;
    // build makes a table at the location it is given; that table then takes this one's place.
    virtual void replaceWith(const std::function<void(const std::string&)>& build) = 0;
};

// The table of a test on engine; a SQLite table is the file dir/devtable.sqlite3.
std::unique_ptr<TestTable> MakeTestTable(Engine engine, const TempDir& dir);

// The SQLite table at dir/devtable.sqlite3.
std::unique_ptr<TestTable> MakeSqliteTestTable(const TempDir& dir);

}  // namespace dravensil::itest
