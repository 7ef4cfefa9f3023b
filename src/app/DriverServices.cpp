#include "app/DriverServices.h"

#include <string_view>
#include <utility>

#include "app/PortLaunch.h"
#include "platform/TableLocation.h"

namespace dravensil {

DriverServices::DriverServices(HostLink& host, Registry& registry, const std::string& reportPath,
                               std::unique_ptr<ChosenTableFactory> tableFactory)
    : serial(makeSystemSerialOpener(registry,
                                    [&host, this](std::string_view notice) {
                                        CommMsgToHost(host, clock, kDriverName, notice);
                                    })),
      tables(std::move(tableFactory)),
      mutexes(makeSystemMutexProvider()),
      files(makeSystemFileStore()),
      env{.clock = clock,
          .serial = *serial,
          .host = host,
          .tables = *tables,
          .mutexes = *mutexes,
          .ini = ini,
          .registry = registry,
          .reportFolder = reportFolder,
          .files = *files,
          .reportPath = reportPath} {}

std::unique_ptr<ChosenTableFactory> OpenDriverTables(Registry& registry, std::string& error) {
    const TableLocation table = locateDeviceTable(registry);
    if (table.path.empty()) {
        error = "no device table: " + table.problem + ", and " + kTableVariable + " is not set";
        return nullptr;
    }
    return MakeTableFactory(table.path, error);
}

std::function<void(const PortSlot&)> DriverServices::portThreadStarter() {
    return PortThreadStarter(threads, env);
}

}  // namespace dravensil
