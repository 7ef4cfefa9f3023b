/*
 * Fills the status grid and the port table from the whole-driver device view. The grid gets one
 * header row plus one row per device number, and each COM port used by a served device is marked.
 */
#include "app/GridFill.h"

#include <string>

#include "app/GridLayout.h"
#include "platform/TextCodec.h"

namespace dravensil {

bool FillGrid(DevTable& view, std::uint8_t language, PortOwner* owner, GridModel& model,
              PortTable& ports) {
    ports.clear();
    if (view.lastDevice < view.firstDevice)
        return false;
    // Row 0 is the header and device d sits on row d + 1, so devices 0..9 give 11 rows; rows of
    // skipped devices stay hidden and empty.
    model.reset(std::uint32_t{view.lastDevice} + 2u);
    for (int c = 0; c < kGridColumnCount; ++c) {
        const auto column = static_cast<GridColumn>(c);
        model.setCell(0, column, gridHeader(column, language));
    }
    model.setRowShown(0, true);
    for (std::uint32_t d = view.firstDevice; d <= view.lastDevice; ++d) {
        DevDataStruct record{};
        // A device is skipped when its record cannot be read (the call does not return 1) or when
        // it is not enabled.
        if (view.GetDevStruct(static_cast<std::uint16_t>(d), &record) != 1 || record.enabled != 1) {
            continue;
        }
        const std::uint32_t row = d + 1u;
        const std::string_view path = fieldText(record.portPath);
        model.setCell(row, GridColumn::DevNo, "[D" + std::to_string(d + 1u) + "]");
        model.setCell(row, GridColumn::ComPort,
                      gbkToUtf8Lossy(path.size() > 4 ? path.substr(4) : std::string_view{}));
        model.setCell(row, GridColumn::StnNo, std::to_string(record.station));
        model.setCell(row, GridColumn::Status, "×");
        model.setCell(row, GridColumn::Read, "0");
        model.setCell(row, GridColumn::Write, "0");
        model.setCell(row, GridColumn::Prompt, "");
        model.setRowShown(row, true);
        // A path that names no COM port marks nothing, and that result is not checked.
        ports.markPort(path, owner);
    }
    return true;
}

}  // namespace dravensil
