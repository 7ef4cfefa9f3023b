#include "devtable/TableLocation.h"

#include "devtable/DevTableEditor.h"
#include "devtable/SqliteTableFactory.h"

namespace dravensil {
namespace {

class SqliteEditor final : public TableEditor {
public:
    explicit SqliteEditor(std::unique_ptr<DevTableEditor> editor) : editor_(std::move(editor)) {}
    bool replaceDevices(const std::vector<DeviceEntry>& devices) override {
        return editor_->replaceDevices(devices);
    }
    bool listDevices(std::vector<DeviceEntry>& out) override { return editor_->listDevices(out); }
    bool readRecord(std::uint16_t recordNumber, RecordBuffer& out) override {
        return editor_->readRecord(recordNumber, out);
    }
    bool patchRecord(std::uint16_t recordNumber, std::size_t offset,
                     std::span<const std::uint8_t> bytes) override {
        return editor_->patchRecord(recordNumber, offset, bytes);
    }
    bool placeWriteRequest(std::uint16_t device, std::uint16_t start,
                           std::span<const std::uint8_t> values,
                           std::span<const std::uint8_t> mask) override {
        return editor_->placeWriteRequest(device, start, values, mask);
    }
    bool setHold(std::uint16_t device, bool on) override { return editor_->setHold(device, on); }
    bool heldDevices(std::vector<std::uint16_t>& out) override { return editor_->heldDevices(out); }
    bool lineStats(std::vector<LineStatsRow>& out) override { return editor_->lineStats(out); }
    const std::string& error() const override { return editor_->error(); }

private:
    std::unique_ptr<DevTableEditor> editor_;
};

}  // namespace

std::unique_ptr<TableEditor> OpenSqliteTableEditor(const std::string& path, std::string driverName,
                                                   std::string& error) {
    auto editor = DevTableEditor::open(path, std::move(driverName), error);
    if (!editor)
        return nullptr;
    return std::make_unique<SqliteEditor>(std::move(editor));
}

bool IsPostgresUri(std::string_view location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::unique_ptr<ChosenTableFactory> MakeSqliteTableFactory(const std::string& path) {
    return std::make_unique<SqliteTableFactory>(path);
}

}  // namespace dravensil
