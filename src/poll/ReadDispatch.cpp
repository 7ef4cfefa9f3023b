#include "poll/ReadDispatch.h"

#include "config/AddonInfo.h"
#include "poll/DeviceSetup.h"
#include "reads/AddressListRead.h"
#include "reads/KeywordRead.h"
#include "reads/RawFrameRead.h"
#include "reads/SelfTypeRead.h"
#include "reads/StandardRead.h"

namespace dravensil {

DialogueOutcome ReadDevice(PortContext& ctx, std::uint16_t d) {
    switch (ctx.rec(d).areaKind) {
        case kAreaSelfDefined:
            return ReadSelfType(ctx, d);
        case kAreaAddressList:
            return ReadAddressList(ctx, d);
        case kAreaRawFrameCrc:
        case kAreaRawFrame:
            return ReadRawFrame(ctx, d);
        case kAreaKeyword:
            return ReadKeywordDevice(ctx, d);
        default:
            return StandardRead(ctx, d);
    }
}

}  // namespace dravensil
