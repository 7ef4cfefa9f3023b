#pragma once
// The SQLite file behind the device table: creating it with its schema and opening it for use.
//
// Schema (one file holds the tables of every driver; rows are keyed by driver name):
//   devices(driver, number, record)  the 184-byte DevDataStruct image of each device
//   records(driver, number, content) the 1030-byte image of each record ever stored
//   holds(driver, device)            devices whose data records the host holds back
// The file is marked with its own application id and schema version, so that any other file
// is refused with a clear message instead of being used or changed.
#include <memory>
#include <string>

#include "devtable/SqliteDb.h"

namespace dravensil {

// Connection settings: a store waits up to this long for another writer.
inline constexpr int kTableBusyTimeoutMs = 5000;

enum class CreateResult {
    Created,           // a new table file was made
    AlreadyTable,      // the file already is a device table; nothing changed
    FunctionsRenewed,  // a server's database already holds a device table: only its server
                       // functions were made this version's; its rows are unchanged
    Failed,            // error says why; nothing changed
};

// Makes a device table at path (write-ahead log mode). An existing file is left alone.
CreateResult createDevTableFile(const std::string& path, std::string& error);

// What an existing file is, as the device table's programs see it.
enum class TableFileKind {
    DeviceTable,     // a device table of this version
    Empty,           // an empty file or a database without tables: init makes it a table
    NotDatabase,     // no database (or not one this user may open); why says what SQLite found
    OtherKind,       // a database that holds tables of another program
    UnknownVersion,  // a device table of another schema version
};
// Looks at path without changing it: nothing is created or written.
TableFileKind inspectDevTableFile(const std::string& path, std::string& why);

// The words every program uses for a file that cannot become a table as it is, and the way out.
inline constexpr const char* kOtherKindWords = "is a database of another kind";
inline constexpr const char* kMoveAsideWords = "move it aside, then run 'dravensil-table init'";

// Opens an existing device table file, sets the connection up and checks the schema; nullptr
// with error naming the file when it is missing or not a device table.
std::unique_ptr<SqliteDb> openDevTableFile(const std::string& path, std::string& error);

}  // namespace dravensil
