/*
 * Opens device-table views on one PostgreSQL server, all sharing the connection built in the
 * constructor; each open notes whether the new view reached the server and lets openings_ decide
 * whether the caller gets the view.
 */
#include "devtable/postgres/PgTableFactory.h"

#include "devtable/postgres/PgConnection.h"
#include "devtable/postgres/PgDevTable.h"
#include "devtable/postgres/PgTableConnection.h"

namespace dravensil {

PgTableFactory::PgTableFactory(std::string uri, std::chrono::milliseconds retryWait)
    : name_(PgServerName(uri)), connection_(MakePgViewConnection(uri, retryWait)) {}

PgTableFactory::~PgTableFactory() = default;

std::unique_ptr<DevTable> PgTableFactory::openDriverView(const std::string& driverName) {
    auto view = std::make_unique<PgDevTable>(connection_, driverName);
    // Set from the latest view made, even one that openings_ then drops, so it follows the
    // server's state at the most recent open.
    serverUnreached_ = !view->reachedServer();
    return openings_.keepIfOpen(std::move(view));
}

std::unique_ptr<DevTable> PgTableFactory::openPortView(const std::string& driverName,
                                                       std::uint16_t portNumber) {
    // A rejected number returns before any view is made and leaves serverUnreached_ as it was.
    if (portNumber < 1 || portNumber > 256) {
        openings_.setLastError("COM port number " + std::to_string(portNumber) +
                               " is outside 1..256");
        return nullptr;
    }
    auto view = std::make_unique<PgDevTable>(connection_, driverName, portNumber);
    serverUnreached_ = !view->reachedServer();
    return openings_.keepIfOpen(std::move(view));
}

std::uint64_t PgTableFactory::roundTrips() const {
    return connection_->roundTrips();
}

}  // namespace dravensil
