/*
 * Looks up each grid column's header, width and alignment in one fixed table indexed by the
 * column's value, and does the pixel arithmetic for the window.
 */
#include "app/GridLayout.h"

#include <array>

namespace dravensil {
namespace {

struct ColumnLook {
    std::string_view chinese;  // header for language 0
    std::string_view english;  // header for every other language
    int widthTwips;            // width in twips
    CellAlign align;           // cell alignment
};

// Entries follow the order of GridColumn. look uses at(), so a column value outside 0..6 throws.
constexpr std::array<ColumnLook, 7> kColumns{{
    {"设备号", "DevNo", 800, CellAlign::Centre},
    {"串口", "ComPort", 800, CellAlign::Centre},
    {"站号", "StnNo", 800, CellAlign::Centre},
    {"连接", "Status", 800, CellAlign::Centre},
    {"接收", "Read", 800, CellAlign::Centre},
    {"发送", "Write", 800, CellAlign::Centre},
    {"提示", "Prompt", 2950, CellAlign::Left},
}};

const ColumnLook& look(GridColumn column) {
    return kColumns.at(static_cast<std::size_t>(column));
}

}  // namespace

Rgb rgbOfColorRef(std::uint32_t colorRef) {
    // From the lowest byte up the bytes are red, green and blue: 0xFFDBBF gives red 191, green 219
    // and blue 255.
    return {static_cast<int>(colorRef & 0xFFu), static_cast<int>((colorRef >> 8) & 0xFFu),
            static_cast<int>((colorRef >> 16) & 0xFFu)};
}

std::string_view gridHeader(GridColumn column, std::uint8_t language) {
    return language == 0 ? look(column).chinese : look(column).english;
}

int columnWidthTwips(GridColumn column, int scrollBarExtentPx) {
    const int width = look(column).widthTwips;
    if (column == GridColumn::DevNo && scrollBarExtentPx > 16)
        return width - 20;
    return width;
}

CellAlign columnAlign(GridColumn column) {
    return look(column).align;
}

int twipsToPixels(int twips, int dpi) {
    // Adding 720, which is half of 1440, rounds to the nearest pixel: 800 twips at 96 dpi gives
    // 77520 / 1440 = 53 pixels.
    return (twips * dpi + 720) / 1440;
}

WindowPos placeWindow(int width, int height, int screenWidth, int screenHeight) {
    WindowPos pos{238, 100};
    if (pos.x + width >= screenWidth)
        pos.x = screenWidth - 5 - width;
    if (pos.y + height >= screenHeight)
        pos.y = screenHeight - 5 - height;
    return pos;
}

}  // namespace dravensil
