#pragma once
// Where the device table is: KESTROVA_DEVTABLE (or a tool's --table) names either a SQLite file
// or, as a libpq connection URI, a PostgreSQL database. Every program that opens the table
// decides by IsPostgresUri and makes its views through MakeTableFactory.
#include <memory>
#include <string>
#include <string_view>

#include "devtable/DevTable.h"
#include "devtable/DevTableSchema.h"
#include "devtable/TableEditor.h"

namespace dravensil {

// Whether location is a PostgreSQL connection URI (it starts with "postgresql://" or
// "postgres://"); anything else is a SQLite file path.
bool IsPostgresUri(std::string_view location);

// A factory of the table's views on whichever engine holds it.
class ChosenTableFactory : public DevTableFactory {
public:
    // Why the latest view could not be opened (empty when it could).
    virtual std::string lastError() const = 0;
    // The table for messages: the file's path, or the server's host, port and database (never
    // the URI, which may carry a password).
    virtual std::string tableName() const = 0;
    // Whether the latest view could not be opened because the table's server could not be
    // reached or did not admit this program (not: it answered without a device table). A file
    // has no server: false.
    virtual bool serverUnreached() const { return false; }
};

// The factory of the SQLite file at path.
std::unique_ptr<ChosenTableFactory> MakeSqliteTableFactory(const std::string& path);

// The factory of the table at location, chosen by IsPostgresUri. nullptr with error set when
// this build has no PostgreSQL realisation and location is a URI.
std::unique_ptr<ChosenTableFactory> MakeTableFactory(const std::string& location,
                                                     std::string& error);

// Makes the device table at location: a new SQLite file, or the schema in an empty PostgreSQL
// database. A table already there keeps its rows (on a server its functions are made anew); a file
// or database holding something else is refused. error names the table, never a URI's password.
CreateResult CreateDevTable(const std::string& location, std::string& error);

}  // namespace dravensil

namespace dravensil {

// The host's side of the SQLite file at path; nullptr with error set when it is no table.
std::unique_ptr<TableEditor> OpenSqliteTableEditor(const std::string& path, std::string driverName,
                                                   std::string& error);

// The host's side of the table at location, chosen by IsPostgresUri; nullptr with error set
// (naming the table, never a URI's password) when it cannot be opened.
std::unique_ptr<TableEditor> OpenTableEditor(const std::string& location, std::string driverName,
                                             std::string& error);

}  // namespace dravensil
