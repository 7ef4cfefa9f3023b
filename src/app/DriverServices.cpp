#include "app/DriverServices.h"

#include <string_view>

#include "app/PortLaunch.h"

namespace dravensil {

DriverServices::DriverServices(HostLink& host, Registry& registry, const std::string& reportPath)
    : serial(makeSystemSerialOpener(registry,
                                    [&host, this](std::string_view notice) {
                                        CommMsgToHost(host, clock, kDriverName, notice);
                                    })),
      tables(DriverTablePath(reportPath)),
      mutexes(makeSystemMutexProvider()),
      files(makeSystemFileStore()),
      env{.clock = clock,
          .serial = *serial,
          .host = host,
          .tables = tables,
          .mutexes = *mutexes,
          .ini = ini,
          .registry = registry,
          .reportFolder = reportFolder,
          .files = *files,
          .reportPath = reportPath} {}

std::function<void(const PortSlot&)> DriverServices::portThreadStarter() {
    return PortThreadStarter(threads, env);
}

}  // namespace dravensil
