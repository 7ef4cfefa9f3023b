// Leadership in a build without the PostgreSQL realisation (the Windows build): none.
#include "devtable/LeadershipChoice.h"

namespace dravensil {

std::unique_ptr<Leadership> MakeLeadership(const std::string&, const std::string&,
                                           const std::string&, std::int64_t, std::string& error) {
    error = "standby needs the device table on PostgreSQL, which this build cannot reach";
    return nullptr;
}

std::optional<LeaderInfo> ReadLeader(const std::string&, const std::string&, std::string& error) {
    error.clear();
    return std::nullopt;
}

}  // namespace dravensil
