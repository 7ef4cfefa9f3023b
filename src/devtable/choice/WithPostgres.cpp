// The table choice of a build with the PostgreSQL realisation.
#include "devtable/TableLocation.h"
#include "devtable/postgres/PgSchema.h"
#include "devtable/postgres/PgTableEditor.h"
#include "devtable/postgres/PgTableFactory.h"

namespace dravensil {
// Every location that IsPostgresUri accepts gets a PgTableFactory built over it, and any other
// location goes to MakeSqliteTableFactory; error is cleared first, so it is empty on either path.
std::unique_ptr<ChosenTableFactory> MakeTableFactory(const std::string& location,
                                                     std::string& error) {
    error.clear();
    if (IsPostgresUri(location))
        return std::make_unique<PgTableFactory>(location);
    return MakeSqliteTableFactory(location);
}

// The same URI test picks where the table is created: on the server through createPgDevTable, or
// else as a file through createDevTableFile.
CreateResult CreateDevTable(const std::string& location, std::string& error) {
    if (IsPostgresUri(location))
        return createPgDevTable(location, error);
    return createDevTableFile(location, error);
}

// driverName is taken by value and moved into whichever opener the URI test picks.
std::unique_ptr<TableEditor> OpenTableEditor(const std::string& location, std::string driverName,
                                             std::string& error) {
    if (IsPostgresUri(location))
        return PgTableEditor::open(location, std::move(driverName), error);
    return OpenSqliteTableEditor(location, std::move(driverName), error);
}

}  // namespace dravensil
