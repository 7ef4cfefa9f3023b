#pragma once
// Makes CDevdataTable views of one table file, all on one connection (TableConnection) that
// they share under its lock. Thread safety: any thread; each view it returns belongs to the
// thread that uses it.
#include <memory>
#include <string>
#include <string_view>

#include "devtable/DevTable.h"
#include "devtable/TableLocation.h"
#include "devtable/ViewOpenings.h"

namespace dravensil {

class TableConnection;

class SqliteTableFactory final : public ChosenTableFactory {
public:
    explicit SqliteTableFactory(std::string databasePath);

    // nullptr when the file cannot be used as a table; lastError() then says why.
    std::unique_ptr<DevTable> openDriverView(const std::string& driverName) override;
    std::unique_ptr<DevTable> openPortView(const std::string& driverName,
                                           std::uint16_t portNumber) override;

    const std::string& databasePath() const { return path_; }
    // Why the latest view could not be opened (empty when it could).
    std::string lastError() const override { return openings_.lastError(); }
    std::string tableName() const override { return path_; }

private:
    std::string path_;
    std::shared_ptr<TableConnection> connection_;
    ViewOpenings openings_;
};

}  // namespace dravensil
