/*
 * Tests the startup of CTolvaneApp against a map-backed registry and a recording host link. The
 * report path is read from the registry when the app is built. checkStart then looks for the host
 * main window, takes the language from that window's user data, and searches for a running copy
 * under the title for that language. It returns NoHost, ShownRunningCopy or Run.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/StatusWindowLogic.h"
#include "app/Tolvane.h"
#include "fakes/RecordingHostLink.h"

namespace dravensil {
namespace {

// Stores values under "keyPath|valueName"; a pair that was never set reads as nullopt.
class MapRegistry final : public Registry {
public:
    std::optional<std::string> readString(std::string_view keyPath,
                                          std::string_view valueName) override {
        const auto it = values.find(std::string(keyPath) + "|" + std::string(valueName));
        if (it == values.end())
            return std::nullopt;
        return it->second;
    }
    void setReportPath(std::string value) {
        values[std::string(kReportPathKey) + "|ReportPath"] = std::move(value);
    }
    std::map<std::string, std::string> values;
};

// A missing value and a value too long for the buffer both give an empty path; 255 characters
// still fit because the terminator takes the last byte.
TEST(Startup, ReportPathComesFromTheRegistryWithinItsBuffer) {
    MapRegistry registry;
    EXPECT_EQ(CTolvaneApp(registry).reportPath(), "") << "missing value";

    registry.setReportPath("/srv/report/");
    EXPECT_EQ(CTolvaneApp(registry).reportPath(), "/srv/report/");

    registry.setReportPath(std::string(255, 'r'));
    EXPECT_EQ(CTolvaneApp(registry).reportPath().size(), 255u) << "fits with its terminator";

    registry.setReportPath(std::string(256, 'r'));
    EXPECT_EQ(CTolvaneApp(registry).reportPath(), "") << "too long for the buffer";
}

// Only the driver's own window exists, so checkStart returns NoHost and makes no show request.
TEST(Startup, WithoutHostMainWindowTheDriverEndsSilently) {
    MapRegistry registry;
    RecordingHostLink host;
    host.addWindow("Dravensil驱动程序");
    CTolvaneApp app(registry);
    EXPECT_EQ(app.checkStart(host), StartOutcome::NoHost);
    EXPECT_TRUE(host.showRequests().empty());
}

TEST(Startup, LanguageIsTheLowByteOfTheHostWindowsUserData) {
    struct Case {
        std::int64_t userData;
        std::uint8_t language;
        std::string title;
    };
    // Only the low byte counts: 0x7F01 gives language 1 and the title "Dravensil-Driver", while
    // 0x100 gives language 0.
    const Case cases[] = {
        {0, 0, "Dravensil驱动程序"},     {1, 1, "Dravensil-Driver"},      {2, 2, "Dravensil"},
        {0x7F01, 1, "Dravensil-Driver"}, {0x100, 0, "Dravensil驱动程序"},
    };
    for (const Case& c : cases) {
        MapRegistry registry;
        RecordingHostLink host;
        host.addWindow(std::string(kHostMainWindowTitle), c.userData);
        CTolvaneApp app(registry);
        EXPECT_EQ(app.checkStart(host), StartOutcome::Run) << c.userData;
        EXPECT_EQ(app.language(), c.language) << c.userData;
        EXPECT_EQ(app.title(), c.title) << c.userData;
    }
}

// The host sets language 1, and a window already carries that language's title, so that window is
// asked to show.
TEST(Startup, SecondStartShowsTheRunningCopyAndEnds) {
    MapRegistry registry;
    RecordingHostLink host;
    host.addWindow(std::string(kHostMainWindowTitle), 1);
    host.addWindow("Dravensil-Driver");
    CTolvaneApp app(registry);
    EXPECT_EQ(app.checkStart(host), StartOutcome::ShownRunningCopy);
    EXPECT_EQ(host.showRequests(), std::vector<std::string>{"Dravensil-Driver"});
}

// Under language 0 only that language's title is searched for, so windows with the other two
// titles do not count as a running copy.
TEST(Startup, CopyUnderAnotherLanguageIsNotFound) {
    MapRegistry registry;
    RecordingHostLink host;
    host.addWindow(std::string(kHostMainWindowTitle), 0);
    host.addWindow("Dravensil-Driver");
    host.addWindow("Dravensil");
    CTolvaneApp app(registry);
    EXPECT_EQ(app.checkStart(host), StartOutcome::Run);
    EXPECT_TRUE(host.showRequests().empty());
}

}  // namespace
}  // namespace dravensil
