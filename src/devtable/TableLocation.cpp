#include "devtable/TableLocation.h"

#include "devtable/SqliteTableFactory.h"

namespace dravensil {
namespace {

class SqliteTables final : public ChosenTableFactory {
public:
    explicit SqliteTables(const std::string& path) : tables_(path) {}
    std::unique_ptr<DevTable> openDriverView(const std::string& driverName) override {
        return tables_.openDriverView(driverName);
    }
    std::unique_ptr<DevTable> openPortView(const std::string& driverName,
                                           std::uint16_t portNumber) override {
        return tables_.openPortView(driverName, portNumber);
    }
    std::string lastError() const override { return tables_.lastError(); }
    std::string tableName() const override { return tables_.databasePath(); }

private:
    SqliteTableFactory tables_;
};

}  // namespace

bool IsPostgresUri(std::string_view location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::unique_ptr<ChosenTableFactory> MakeSqliteTableFactory(const std::string& path) {
    return std::make_unique<SqliteTables>(path);
}

}  // namespace dravensil
