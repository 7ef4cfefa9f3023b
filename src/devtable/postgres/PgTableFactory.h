#pragma once
// Makes PgDevTable views of the device table on one PostgreSQL database, all on one connection
// (PgTableConnection) that they share: a driver holds one server connection however many ports
// it serves. Thread safety: any thread; each view it returns belongs to the thread that uses it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "devtable/DevTable.h"
#include "devtable/TableLocation.h"
#include "devtable/ViewOpenings.h"
#include "devtable/postgres/PgTableConnection.h"

namespace dravensil {

class PgTableFactory final : public ChosenTableFactory {
public:
    // uri: a libpq connection URI; it is kept for the connection and never shown. retryWait:
    // how long a failed attempt to open the connection stands before the next (PgTableConnection).
    explicit PgTableFactory(std::string uri, std::chrono::milliseconds retryWait = kPgRetryWait);
    ~PgTableFactory() override;

    // nullptr when the database holds no device table, or when the server cannot be reached and
    // no earlier view read the driver's devices; lastError() says why. A view made while the
    // server does not answer is returned (see PgDevTable.h) and lastError() tells why it has no
    // server yet.
    std::unique_ptr<DevTable> openDriverView(const std::string& driverName) override;
    std::unique_ptr<DevTable> openPortView(const std::string& driverName,
                                           std::uint16_t portNumber) override;

    // The server for messages: host, port and database.
    const std::string& serverName() const { return name_; }
    std::string lastError() const override { return openings_.lastError(); }
    std::string tableName() const override { return name_; }
    bool serverUnreached() const override { return serverUnreached_; }
    // Exchanges with the server on the views' connection so far, for the figures.
    std::uint64_t roundTrips() const;
    void cutShortCalls(bool on) override { connection_->cutShort(on); }

private:
    std::string name_;
    std::shared_ptr<PgTableConnection> connection_;
    ViewOpenings openings_;
    std::atomic<bool> serverUnreached_{false};
};

}  // namespace dravensil
