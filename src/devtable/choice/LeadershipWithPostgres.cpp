// Leadership in a build with the PostgreSQL realisation.
#include "devtable/LeadershipChoice.h"
#include "devtable/TableLocation.h"
#include "devtable/postgres/PgConnection.h"
#include "devtable/postgres/PgLeadership.h"

namespace dravensil {

// Leadership exists only on a PostgreSQL table; a SQLite location gives nullptr with an error that
// names the file.
std::unique_ptr<Leadership> MakeLeadership(const std::string& location,
                                           const std::string& driverName,
                                           const std::string& hostName, std::int64_t processId,
                                           std::string& error) {
    error.clear();
    if (!IsPostgresUri(location)) {
        error = "standby needs the device table on PostgreSQL, but the table is the SQLite file " +
                location + ", which only this machine reaches";
        return nullptr;
    }
    return std::make_unique<PgLeadership>(location, driverName, hostName, processId);
}

std::optional<LeaderInfo> ReadLeader(const std::string& location, const std::string& driverName,
                                     std::string& error) {
    error.clear();
    // A SQLite location has no leader, so it gives nullopt with error left empty, which sets it
    // apart from a failed read.
    if (!IsPostgresUri(location))
        return std::nullopt;
    // A PgLeadership with an empty host name and process id 0, used here only to ask who leads,
    // waiting at most kPgWaitSeconds in milliseconds.
    PgLeadership reader(location, driverName, "", 0);
    std::optional<LeaderInfo> info = reader.leader(kPgWaitSeconds * 1000);
    if (!info)
        error = reader.lastError();
    return info;
}

}  // namespace dravensil
