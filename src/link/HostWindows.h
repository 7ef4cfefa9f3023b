#pragma once
// The host windows a port thread looks for by title.
#include "platform/HostConstants.h"
#include "platform/HostLink.h"

namespace dravensil {

// Whether the host's main window exists now. Looked at once per pass with a connection that
// carries nothing and is closed at once: none is kept open between passes.
bool HostMainWindowExists(HostLink& host);
// Whether the communication-data window exists now, under either title.
bool CommWindowExists(HostLink& host);

}  // namespace dravensil
