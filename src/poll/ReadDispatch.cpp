#include "poll/ReadDispatch.h"

#include "config/AddonInfo.h"
#include "poll/DeviceSetup.h"
#include "reads/AddressListRead.h"
#include "reads/KeywordRead.h"
#include "reads/RawFrameRead.h"
#include "reads/SelfTypeRead.h"
#include "reads/StandardRead.h"

namespace dravensil {

void ReadDevice(PortContext& ctx, std::uint16_t d) {
    switch (ctx.rec(d).areaKind) {
        case kAreaSelfDefined:
            ReadSelfType(ctx, d);
            return;
        case kAreaAddressList:
            ReadAddressList(ctx, d);
            return;
        case kAreaRawFrameCrc:
        case kAreaRawFrame:
            ReadRawFrame(ctx, d);
            return;
        case kAreaKeyword:
            ReadKeywordDevice(ctx, d);
            return;
        default:
            StandardRead(ctx, d);
            return;
    }
}

}  // namespace dravensil
