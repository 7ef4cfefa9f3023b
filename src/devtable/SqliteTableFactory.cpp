#include "devtable/SqliteTableFactory.h"

#include "devtable/CDevdataTable.h"
#include "devtable/TableConnection.h"

namespace dravensil {

SqliteTableFactory::SqliteTableFactory(std::string databasePath)
    : path_(std::move(databasePath)), connection_(std::make_shared<TableConnection>(path_)) {}

std::unique_ptr<DevTable> SqliteTableFactory::openDriverView(const std::string& driverName) {
    return keepIfOpen(std::make_unique<CDevdataTable>(connection_, driverName));
}

std::unique_ptr<DevTable> SqliteTableFactory::openPortView(const std::string& driverName,
                                                           std::uint16_t portNumber) {
    return keepIfOpen(std::make_unique<CDevdataTable>(connection_, driverName, portNumber));
}

std::string SqliteTableFactory::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

std::unique_ptr<DevTable> SqliteTableFactory::keepIfOpen(std::unique_ptr<CDevdataTable> table) {
    std::lock_guard lock(mutex_);
    if (!table->isOpen()) {
        lastError_ = table->error();
        return nullptr;
    }
    lastError_.clear();
    return table;
}

}  // namespace dravensil
