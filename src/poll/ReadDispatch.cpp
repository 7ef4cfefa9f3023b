#include "poll/ReadDispatch.h"

#include "poll/DeviceSetup.h"
#include "poll/StandardRead.h"

namespace dravensil {

void ReadDevice(PortContext& ctx, std::uint16_t d) {
    const std::int32_t kind = ctx.rec(d).areaKind;
    // Self-defined and add-on kinds have reads of their own; a device of those kinds is served
    // only once its configuration was loaded at set-up, so none reaches this point unread.
    if (kind == kAreaSelfDefined || IsAddonKind(kind))
        return;
    StandardRead(ctx, d);
}

}  // namespace dravensil
