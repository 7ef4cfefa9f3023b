// The tables of a build without PostgreSQL: SQLite only.
#include "integration/TestTable.h"

namespace dravensil::itest {

std::vector<Engine> TableEngines() {
    return {Engine::Sqlite};
}

std::unique_ptr<TestTable> MakeTestTable(Engine, const TempDir& dir) {
    return MakeSqliteTestTable(dir);
}

}  // namespace dravensil::itest
