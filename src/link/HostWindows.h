#pragma once
// The host windows a port thread looks for by title.
#include "platform/HostConstants.h"
#include "platform/HostLink.h"

namespace dravensil {

// Whether the host's main window exists now.
bool HostMainWindowExists(HostLink& host);
// Whether the communication-data window exists now, under either title.
bool CommWindowExists(HostLink& host);

}  // namespace dravensil
