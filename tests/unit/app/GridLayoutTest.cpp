/*
 * Checks the fixed grid layout rules: column widths in twips and their alignment, conversion of
 * twips to pixels at a DPI, the byte order of colour references, and how a window is placed inside
 * the screen.
 */
#include "app/GridLayout.h"

#include <gtest/gtest.h>

namespace dravensil {
namespace {

TEST(GridLayout, FirstColumnNarrowsOnlyForScrollBarsWiderThan16Pixels) {
    // DevNo is 800 twips but drops to 780 once the scroll bar is wider than 16 pixels; other
    // columns ignore the scroll bar width.
    EXPECT_EQ(columnWidthTwips(GridColumn::DevNo, 16), 800);
    EXPECT_EQ(columnWidthTwips(GridColumn::DevNo, 17), 780);
    EXPECT_EQ(columnWidthTwips(GridColumn::ComPort, 40), 800);
    EXPECT_EQ(columnWidthTwips(GridColumn::Prompt, 17), 2950);
    EXPECT_EQ(columnAlign(GridColumn::Prompt), CellAlign::Left);
    EXPECT_EQ(columnAlign(GridColumn::Status), CellAlign::Centre);
}

TEST(GridLayout, TwipsBecomePixelsAtTheLogicalDpi) {
    EXPECT_EQ(twipsToPixels(1440, 96), 96);
    // The result is rounded to the nearest pixel: 800 × 96 / 1440 = 53.3 gives 53, and 2950 × 120
    // / 1440 = 245.8 gives 246.
    EXPECT_EQ(twipsToPixels(800, 96), 53);
    EXPECT_EQ(twipsToPixels(380, 96), 25);
    EXPECT_EQ(twipsToPixels(2950, 120), 246);
    EXPECT_EQ(twipsToPixels(0, 96), 0);
}

TEST(GridLayout, ColourReferencesAreBlueGreenRed) {
    // The low byte holds red, so the value reads as BF, DB, FF, the same colour the dialog test
    // looks for as "#bfdbff".
    const Rgb fixed = rgbOfColorRef(kBackColorFixed);
    EXPECT_EQ(fixed.red, 0xBF);
    EXPECT_EQ(fixed.green, 0xDB);
    EXPECT_EQ(fixed.blue, 0xFF);
}

TEST(GridLayout, WindowStaysFivePixelsInsideTheScreen) {
    struct Case {
        int width, height, screenWidth, screenHeight, x, y;
    };
    // With 531 × 546 on 769 × 646, 238 + 531 reaches the screen width, so x becomes 769 − 5 − 531
    // = 233 and y becomes 646 − 5 − 546 = 95. On 640 × 480 the same rule gives 104 and −71.
    const Case cases[] = {
        {531, 546, 1920, 1080, 238, 100},  // fits
        {531, 546, 769, 646, 233, 95},     // edges exactly at the screen size are moved
        {531, 546, 770, 647, 238, 100},    // one pixel inside stays
        {531, 546, 640, 480, 104, -71},    // larger than the screen: top-left leaves it
    };
    for (const Case& c : cases) {
        const WindowPos pos = placeWindow(c.width, c.height, c.screenWidth, c.screenHeight);
        EXPECT_EQ(pos.x, c.x) << c.screenWidth;
        EXPECT_EQ(pos.y, c.y) << c.screenHeight;
    }
}

}  // namespace
}  // namespace dravensil
