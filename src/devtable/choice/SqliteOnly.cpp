// The table choice of a build without the PostgreSQL realisation (the Windows build).
#include "devtable/TableLocation.h"

namespace dravensil {

// In this build every URI location is refused with an error; anything else becomes a SQLite
// factory, with error cleared.
std::unique_ptr<ChosenTableFactory> MakeTableFactory(const std::string& location,
                                                     std::string& error) {
    error.clear();
    if (IsPostgresUri(location)) {
        error = "the device table is a PostgreSQL database, which this build cannot reach";
        return nullptr;
    }
    return MakeSqliteTableFactory(location);
}

// Unlike MakeTableFactory, this does not clear error first; a URI gives CreateResult::Failed, and
// anything else goes to createDevTableFile as a file path.
CreateResult CreateDevTable(const std::string& location, std::string& error) {
    if (IsPostgresUri(location)) {
        error = "the device table is a PostgreSQL database, which this build cannot reach";
        return CreateResult::Failed;
    }
    return createDevTableFile(location, error);
}

// Refuses a URI the same way as the factory; a file path opens the SQLite editor for driverName,
// which is moved through.
std::unique_ptr<TableEditor> OpenTableEditor(const std::string& location, std::string driverName,
                                             std::string& error) {
    if (IsPostgresUri(location)) {
        error = "the device table is a PostgreSQL database, which this build cannot reach";
        return nullptr;
    }
    return OpenSqliteTableEditor(location, std::move(driverName), error);
}

}  // namespace dravensil
