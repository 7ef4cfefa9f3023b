// The one rule by which the driver, --check and dravensil-table find the device table.
#include "platform/TableLocation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fakes/MapRegistry.h"

namespace dravensil {
namespace {

// Sets KESTROVA_DEVTABLE for one test and puts back what was there.
class TableVariable {
public:
    // Saves any current value before changing it; a null value unsets the variable.
    explicit TableVariable(const char* value) {
        if (const char* saved = std::getenv(kTableVariable))
            saved_ = saved;
        if (value != nullptr)
            ::setenv(kTableVariable, value, 1);
        else
            ::unsetenv(kTableVariable);
    }
    // Puts back the saved value, or unsets the variable if there was none, so each scope leaves
    // the environment as it found it.
    ~TableVariable() {
        if (saved_)
            ::setenv(kTableVariable, saved_->c_str(), 1);
        else
            ::unsetenv(kTableVariable);
    }
    // A copy would restore the variable a second time when it is destroyed, so copying is not
    // allowed.
    TableVariable(const TableVariable&) = delete;
    TableVariable& operator=(const TableVariable&) = delete;

private:
    std::optional<std::string> saved_;
};

TEST(TableLocation, TheNamedFileElseTheOneInTheReportFolder) {
    MapRegistry registry;
    registry.set(kReportPathKey, kReportPathValue, "/srv/report/");
    {
        const TableVariable unset(nullptr);
        const TableLocation found = locateDeviceTable(registry);
        // With no variable, devtable.sqlite3 is appended to ReportPath, which ends in a slash
        // here; origin names where the path came from.
        EXPECT_EQ(found.path, "/srv/report/devtable.sqlite3");
        EXPECT_EQ(found.origin, "ReportPath");
    }
    {
        // An empty variable counts as unset, not as an empty path.
        const TableVariable empty("");
        EXPECT_EQ(locateDeviceTable(registry).path, "/srv/report/devtable.sqlite3");
    }
    {
        // A non-empty variable wins over the registry.
        const TableVariable named("/tmp/elsewhere.sqlite3");
        const TableLocation found = locateDeviceTable(registry);
        EXPECT_EQ(found.path, "/tmp/elsewhere.sqlite3");
        EXPECT_EQ(found.origin, "KESTROVA_DEVTABLE");
    }
}

TEST(TableLocation, NoReportPathNamesNoTableAndSaysWhy) {
    // The variable stays unset for the whole loop, so only the registry decides.
    const TableVariable unset(nullptr);
    struct Case {
        const char* what;
        std::optional<std::string> reportPath;
        const char* problem;
    };
    // In each case the path comes back empty and problem gives the reason; a ReportPath of 256
    // bytes is refused as too long.
    for (const Case& c :
         {Case{"missing", std::nullopt, "is not set"}, Case{"empty", std::string(), "is empty"},
          Case{"too long", std::string(256, 'r'), "256 bytes long"}}) {
        SCOPED_TRACE(c.what);
        MapRegistry registry;
        if (c.reportPath)
            registry.set(kReportPathKey, kReportPathValue, *c.reportPath);
        const TableLocation found = locateDeviceTable(registry);
        EXPECT_EQ(found.path, "");
        EXPECT_NE(found.problem.find(c.problem), std::string::npos) << found.problem;
    }
    MapRegistry cut;
    // The 17 bytes hold a zero byte and junk after it. Only the part before the zero is used,
    // which gives the same table path as a clean value.
    cut.set(kReportPathKey, kReportPathValue, std::string("/srv/report/\0junk", 17));
    EXPECT_EQ(locateDeviceTable(cut).path, "/srv/report/devtable.sqlite3")
        << "a registry string ends at its first zero byte";
}

}  // namespace
}  // namespace dravensil
