#pragma once
// The SQLite device table the benchmarks run against: a fresh file holding the devices given.
#include <memory>
#include <string>
#include <vector>

#include "devtable/DevTableEditor.h"
#include "devtable/DevTableSchema.h"

namespace dravensil {

// Makes the table file at path with devices as the driver's device list; false with error set
// when that fails.
inline bool MakeBenchTableFile(const std::string& path, const std::vector<DeviceEntry>& devices,
                               std::string& error) {
    if (createDevTableFile(path, error) == CreateResult::Failed)
        return false;
    const std::unique_ptr<DevTableEditor> editor = DevTableEditor::open(path, "Dravensil", error);
    if (!editor)
        return false;
    if (!editor->replaceDevices(devices)) {
        error = editor->error();
        return false;
    }
    return true;
}

}  // namespace dravensil
