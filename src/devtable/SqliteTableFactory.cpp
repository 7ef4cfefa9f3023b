/*
 * Makes driver and port views that all share one TableConnection; each view's error goes through
 * openings_, which returns nullptr for a view that did not open.
 */
#include "devtable/SqliteTableFactory.h"

#include "devtable/CDevdataTable.h"
#include "devtable/TableConnection.h"

namespace dravensil {

// connection_ reads path_, not the moved-from databasePath; this works because path_ is declared,
// and so initialised, before connection_.
SqliteTableFactory::SqliteTableFactory(std::string databasePath)
    : path_(std::move(databasePath)), connection_(std::make_shared<TableConnection>(path_)) {}

std::unique_ptr<DevTable> SqliteTableFactory::openDriverView(const std::string& driverName) {
    return openings_.keepIfOpen(std::make_unique<CDevdataTable>(connection_, driverName));
}

std::unique_ptr<DevTable> SqliteTableFactory::openPortView(const std::string& driverName,
                                                           std::uint16_t portNumber) {
    return openings_.keepIfOpen(
        std::make_unique<CDevdataTable>(connection_, driverName, portNumber));
}

}  // namespace dravensil
