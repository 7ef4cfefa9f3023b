#pragma once
// Makes PgDevTable views of the device table on one PostgreSQL database. Thread safety: any
// thread; each view it returns (and its connection) belongs to the thread that uses it.
#include <memory>
#include <mutex>
#include <string>

#include "devtable/DevTable.h"
#include "devtable/TableLocation.h"

namespace dravensil {

class PgTableFactory final : public ChosenTableFactory {
public:
    // uri: a libpq connection URI; it is kept for the connections and never shown.
    explicit PgTableFactory(std::string uri);

    // nullptr when the server cannot be reached or holds no device table; lastError() says why.
    std::unique_ptr<DevTable> openDriverView(const std::string& driverName) override;
    std::unique_ptr<DevTable> openPortView(const std::string& driverName,
                                           std::uint16_t portNumber) override;

    // The server for messages: host, port and database.
    const std::string& serverName() const { return name_; }
    std::string lastError() const override;
    std::string tableName() const override { return name_; }

private:
    std::unique_ptr<DevTable> keepIfOpen(std::unique_ptr<class PgDevTable> table);

    std::string uri_;
    std::string name_;
    mutable std::mutex mutex_;
    std::string lastError_;  // guarded by mutex_
};

}  // namespace dravensil
