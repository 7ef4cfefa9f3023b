#pragma once
// The fixed look of the status window and its grid: header texts by language, column widths
// and row heights in twips, alignments, colours and the window's placement on the screen.
// Pure functions; the Qt view applies them.
#include <cstdint>
#include <string_view>

#include "link/PortOwner.h"

namespace dravensil {

// Header row height, shown device row height and hidden row height, in twips.
inline constexpr int kHeaderRowTwips = 400;
inline constexpr int kDeviceRowTwips = 380;
inline constexpr int kHiddenRowTwips = 0;

// Colours as the host writes them: 0x00BBGGRR.
inline constexpr std::uint32_t kBackColorFixed = 0xFFDBBF;  // header background, light blue
inline constexpr std::uint32_t kBackColorBkg = 0xFFFFFF;    // grid background, white

// Red, green and blue of a 0x00BBGGRR colour.
struct Rgb {
    int red;    // 0..255
    int green;  // 0..255
    int blue;   // 0..255
};
Rgb rgbOfColorRef(std::uint32_t colorRef);

enum class CellAlign { Centre, Left };

// Header text of a column (UTF-8): Chinese for language 0, English for any other.
std::string_view gridHeader(GridColumn column, std::uint8_t language);
// Column width in twips; column 0 is 20 twips narrower when the vertical scroll bar is wider
// than 16 pixels.
int columnWidthTwips(GridColumn column, int scrollBarExtentPx);
CellAlign columnAlign(GridColumn column);
// Twips (1/1440 inch) to pixels at a logical DPI, rounded to the nearest pixel.
int twipsToPixels(int twips, int dpi);

// The window's top-left corner: (238, 100), moved left or up so that an edge that would reach
// or pass the screen's width or height lies 5 pixels inside it.
struct WindowPos {
    int x;  // screen pixels
    int y;  // screen pixels
};
WindowPos placeWindow(int width, int height, int screenWidth, int screenHeight);

}  // namespace dravensil
