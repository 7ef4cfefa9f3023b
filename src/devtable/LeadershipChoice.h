#pragma once
// The leadership of the drivers sharing the table at a location (see TableLocation.h): only a
// table on PostgreSQL, which every machine reaches, can carry it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "devtable/Leadership.h"

namespace dravensil {

// The leadership of driverName's drivers on the table at location, for this process (host name
// and process id, written in as the leader's when it leads). nullptr with error set when the
// table is a SQLite file or this build cannot reach PostgreSQL.
std::unique_ptr<Leadership> MakeLeadership(const std::string& location,
                                           const std::string& driverName,
                                           const std::string& hostName, std::int64_t processId,
                                           std::string& error);

// The driver that leads driverName's drivers on the table at location now; nullopt when none
// leads or it cannot be read (error then says why, or is empty when no driver leads).
std::optional<LeaderInfo> ReadLeader(const std::string& location, const std::string& driverName,
                                     std::string& error);

}  // namespace dravensil
