#include "poll/ReadDispatch.h"

#include "devtable/AreaKinds.h"
#include "reads/AddressListRead.h"
#include "reads/KeywordRead.h"
#include "reads/RawFrameRead.h"
#include "reads/SelfTypeRead.h"
#include "reads/StandardRead.h"

namespace dravensil {

DialogueOutcome ReadDevice(PortContext& ctx, std::uint16_t d) {
    // A value that is no known kind goes to the standard read, which reports it.
    const AreaKind* row = FindAreaKind(ctx.rec(d).areaKind);
    switch (row ? row->read : ReadForm::Standard) {
        case ReadForm::SelfDefined:
            return ReadSelfType(ctx, d);
        case ReadForm::AddressList:
            return ReadAddressList(ctx, d);
        case ReadForm::RawFrame:
            return ReadRawFrame(ctx, d);
        case ReadForm::Keyword:
            return ReadKeywordDevice(ctx, d);
        case ReadForm::Standard:
            break;
    }
    return StandardRead(ctx, d);
}

}  // namespace dravensil
