/*
 * Tests FillGrid, which reads device records through a driver view of an in-memory device table
 * and fills both a GridModel and a PortTable. Row 0 of the model holds the headers and device
 * index d lands in row d + 1. A disabled device keeps a blank, hidden row so that later rows keep
 * their positions. Each enabled device on a port path marks the slot at COM number minus one with
 * the owner passed in.
 */
#include "app/GridFill.h"

#include <gtest/gtest.h>

#include "TestDevices.h"
#include "fakes/MemoryDevTable.h"

namespace dravensil {
namespace {

// Reads every cell of a row in column order, so a whole row can be checked against one seven-text
// vector.
std::vector<std::string> rowTexts(const GridModel& model, std::uint32_t row) {
    std::vector<std::string> texts;
    for (int c = 0; c < kGridColumnCount; ++c)
        texts.push_back(model.cell(row, static_cast<GridColumn>(c)));
    return texts;
}

class GridFillTest : public ::testing::Test {
protected:
    // A new view is opened on each call, but the same model and port table are reused, so a second
    // call in one test fills them again.
    bool fill(std::uint8_t language) {
        auto view = table.openDriverView("Dravensil");
        return FillGrid(*view, language, owner, model, ports);
    }

    MemoryDevTable table;
    GridModel model;
    PortTable ports;
    // The owner is only compared by identity in these tests.
    PortOwner* const owner = reinterpret_cast<PortOwner*>(0x2000);
};

TEST_F(GridFillTest, ServedDevicesGetTheirStartTextsAndOthersKeepAHiddenRow) {
    table.putDevice(0, deviceOn("\\\\.\\COM3", 2005));
    table.putDevice(1, deviceOn("\\\\.\\COM4", 7, /*enabled=*/0));
    table.putDevice(2, deviceOn("\\\\.\\COM12", 1));
    ASSERT_TRUE(fill(0));

    // Three devices plus the header row give four rows.
    EXPECT_EQ(model.rowCount(), 4u);
    EXPECT_TRUE(model.rowShown(0));
    EXPECT_EQ(rowTexts(model, 1),
              (std::vector<std::string>{"[D1]", "COM3", "2005", "×", "0", "0", ""}));
    EXPECT_TRUE(model.rowShown(1));
    EXPECT_FALSE(model.rowShown(2));
    // The disabled device at index 1 still takes row 2, with seven empty texts.
    EXPECT_EQ(rowTexts(model, 2), std::vector<std::string>(7));
    EXPECT_EQ(rowTexts(model, 3),
              (std::vector<std::string>{"[D3]", "COM12", "1", "×", "0", "0", ""}));

    // Slots are indexed by COM number minus one: COM3 goes in slot 2 and COM12 in slot 11.
    EXPECT_EQ(ports.slot(2).portNumber, 3);
    EXPECT_EQ(ports.slot(2).owner, owner);
    EXPECT_EQ(ports.slot(3).portNumber, 0) << "a disabled device marks no port";
    EXPECT_EQ(ports.slot(11).portNumber, 12);
}

TEST_F(GridFillTest, HeadersFollowTheLanguage) {
    table.putDevice(0, deviceOn("\\\\.\\COM1", 1));
    ASSERT_TRUE(fill(0));
    EXPECT_EQ(rowTexts(model, 0),
              (std::vector<std::string>{"设备号", "串口", "站号", "连接", "接收", "发送", "提示"}));
    // Language 0 selects the first header set; every non-zero value tried here gives the English
    // one.
    for (const int language : {1, 2, 255}) {
        ASSERT_TRUE(fill(static_cast<std::uint8_t>(language)));
        EXPECT_EQ(rowTexts(model, 0),
                  (std::vector<std::string>{"DevNo", "ComPort", "StnNo", "Status", "Read", "Write",
                                            "Prompt"}))
            << language;
    }
}

TEST_F(GridFillTest, PortColumnShowsGbkPathAsUtf8AndShortPathsAsEmpty) {
    table.putDevice(0, deviceOn("\\\\.\\\xB4\xAE\xBF\xDA", 1));  // "串口" in GBK after the prefix
    table.putDevice(1, deviceOn("ab", 1));
    ASSERT_TRUE(fill(1));
    EXPECT_EQ(model.cell(1, GridColumn::ComPort), "串口");
    // A path shorter than the port prefix gives an empty port cell.
    EXPECT_EQ(model.cell(2, GridColumn::ComPort), "");
    EXPECT_TRUE(model.rowShown(2)) << "a device on a path of no port still shows its row";
}

TEST_F(GridFillTest, EmptyTableFillsNothing) {
    ports.markPort("\\\\.\\COM1", owner);
    // With no devices FillGrid returns false, yet the COM1 mark made beforehand is gone, so the
    // port table is cleared before the table is read.
    EXPECT_FALSE(fill(0));
    EXPECT_EQ(model.rowCount(), 0u);
    EXPECT_EQ(ports.slot(0).portNumber, 0) << "the port table is cleared first";
}

}  // namespace
}  // namespace dravensil
