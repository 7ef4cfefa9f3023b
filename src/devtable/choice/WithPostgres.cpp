// The table choice of a build with the PostgreSQL realisation.
#include "devtable/TableLocation.h"
#include "devtable/postgres/PgSchema.h"
#include "devtable/postgres/PgTableEditor.h"
#include "devtable/postgres/PgTableFactory.h"

namespace dravensil {
namespace {

class PgTables final : public ChosenTableFactory {
public:
    explicit PgTables(const std::string& uri) : tables_(uri) {}
    std::unique_ptr<DevTable> openDriverView(const std::string& driverName) override {
        return tables_.openDriverView(driverName);
    }
    std::unique_ptr<DevTable> openPortView(const std::string& driverName,
                                           std::uint16_t portNumber) override {
        return tables_.openPortView(driverName, portNumber);
    }
    std::string lastError() const override { return tables_.lastError(); }
    std::string tableName() const override { return tables_.serverName(); }

private:
    PgTableFactory tables_;
};

}  // namespace

std::unique_ptr<ChosenTableFactory> MakeTableFactory(const std::string& location,
                                                     std::string& error) {
    error.clear();
    if (IsPostgresUri(location))
        return std::make_unique<PgTables>(location);
    return MakeSqliteTableFactory(location);
}

CreateResult CreateDevTable(const std::string& location, std::string& error) {
    if (IsPostgresUri(location))
        return createPgDevTable(location, error);
    return createDevTableFile(location, error);
}

std::unique_ptr<TableEditor> OpenTableEditor(const std::string& location, std::string driverName,
                                             std::string& error) {
    if (IsPostgresUri(location))
        return PgTableEditor::open(location, std::move(driverName), error);
    return OpenSqliteTableEditor(location, std::move(driverName), error);
}

}  // namespace dravensil
