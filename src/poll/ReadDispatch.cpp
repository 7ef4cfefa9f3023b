#include "poll/ReadDispatch.h"

#include "devtable/AreaKinds.h"
#include "reads/AddressListRead.h"
#include "reads/KeywordRead.h"
#include "reads/RawFrameRead.h"
#include "reads/SelfTypeRead.h"
#include "reads/StandardRead.h"

namespace dravensil {

void ReadDevice(PortContext& ctx, std::uint16_t d) {
    // A value that is no known kind goes to the standard read, which reports it.
    const AreaKind* row = FindAreaKind(ctx.rec(d).areaKind);
    switch (row ? row->read : ReadForm::Standard) {
        case ReadForm::SelfDefined:
            ReadSelfType(ctx, d);
            return;
        case ReadForm::AddressList:
            ReadAddressList(ctx, d);
            return;
        case ReadForm::RawFrame:
            ReadRawFrame(ctx, d);
            return;
        case ReadForm::Keyword:
            ReadKeywordDevice(ctx, d);
            return;
        case ReadForm::Standard:
            StandardRead(ctx, d);
            return;
    }
}

}  // namespace dravensil
