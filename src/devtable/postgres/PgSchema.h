#pragma once
// The device table on a PostgreSQL database: the same tables as the SQLite file (devices,
// records, holds, line_stats; rows keyed by driver name, records as their 1030-byte images),
// the mark that tells a device table from other tables of the same names, and the server-side
// functions a poll's table work runs as:
//   devtable_marks(application_id, schema_version)   one row: the SQLite file's marks
//   dravensil_request_waits(driver, device)          whether a write request waits for it
//   dravensil_store_gate(driver, device)             1 when its data record may be stored
//   dravensil_store_data(driver, device, number, content)
//                                                    stores a data record, keeping the values
//                                                    of a waiting write
// The functions are the rules of RecordRoles.h written for the server, so that the store gate
// is one round trip and the data record's store another.
#include <string>

#include "devtable/DevTableSchema.h"

namespace dravensil {

class PgConnection;

// Makes the device table in the database uri names, which must hold none of its tables. In one
// that already is a device table of this version only the server functions are made anew, in
// one transaction, its rows untouched (FunctionsRenewed); one holding other tables of the same
// names is refused. error names the server, never the URI.
CreateResult createPgDevTable(const std::string& uri, std::string& error);

// Whether the connection's database holds a device table of this version; error says why not.
bool checkPgDevTable(PgConnection& db, std::string& error);

}  // namespace dravensil
