#include "devtable/postgres/PgTableFactory.h"

#include "devtable/postgres/PgConnection.h"
#include "devtable/postgres/PgDevTable.h"

namespace dravensil {

PgTableFactory::PgTableFactory(std::string uri) : uri_(std::move(uri)), name_(PgServerName(uri_)) {}

std::unique_ptr<DevTable> PgTableFactory::openDriverView(const std::string& driverName) {
    return keepIfOpen(std::make_unique<PgDevTable>(uri_, driverName));
}

std::unique_ptr<DevTable> PgTableFactory::openPortView(const std::string& driverName,
                                                       std::uint16_t portNumber) {
    if (portNumber < 1 || portNumber > 256) {
        std::lock_guard lock(mutex_);
        lastError_ = "COM port number " + std::to_string(portNumber) + " is outside 1..256";
        return nullptr;
    }
    return keepIfOpen(std::make_unique<PgDevTable>(uri_, driverName, portNumber));
}

std::string PgTableFactory::lastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

std::unique_ptr<DevTable> PgTableFactory::keepIfOpen(std::unique_ptr<PgDevTable> table) {
    std::lock_guard lock(mutex_);
    if (!table->isOpen()) {
        lastError_ = table->error();
        return nullptr;
    }
    lastError_.clear();
    return table;
}

}  // namespace dravensil
