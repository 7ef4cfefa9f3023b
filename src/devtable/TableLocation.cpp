/*
 * Holds the SQLite side of the engine choice: the URI test, and the SQLite editor and factory that
 * the choice files call.
 */
#include "devtable/TableLocation.h"

#include "devtable/DevTableEditor.h"
#include "devtable/SqliteTableFactory.h"

namespace dravensil {

std::unique_ptr<TableEditor> OpenSqliteTableEditor(const std::string& path, std::string driverName,
                                                   std::string& error) {
    return DevTableEditor::open(path, std::move(driverName), error);
}

bool IsPostgresUri(std::string_view location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::unique_ptr<ChosenTableFactory> MakeSqliteTableFactory(const std::string& path) {
    return std::make_unique<SqliteTableFactory>(path);
}

}  // namespace dravensil
