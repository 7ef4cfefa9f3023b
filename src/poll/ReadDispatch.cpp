#include "poll/ReadDispatch.h"

#include <string_view>

#include "devtable/AreaKinds.h"
#include "reads/AddressListRead.h"
#include "reads/KeywordRead.h"
#include "reads/RawFrameRead.h"
#include "reads/SelfTypeRead.h"
#include "reads/StandardRead.h"

namespace dravensil {
namespace {

// The growing text of a self-defined read, shown in device d's Prompt cell while the status
// window is visible; nothing when it is hidden.
PromptProgress GridProgress(PortContext& ctx, std::uint16_t d) {
    if (!ctx.windowVisible)
        return {};
    PortOwner& owner = ctx.owner;
    const std::uint32_t row = static_cast<std::uint32_t>(d) + 1;
    return [&owner, row](std::string_view text) { owner.setCell(row, GridColumn::Prompt, text); };
}

}  // namespace

DialogueOutcome ReadDevice(PortContext& ctx, std::uint16_t d) {
    const DeviceCall device = ctx.call(d);
    const DataArea data(ctx.table->recordBuffer.data);
    // A value that is no known kind goes to the standard read, which reports it.
    const AreaKind* row = FindAreaKind(device.record.areaKind);
    switch (row ? row->read : ReadForm::Standard) {
        case ReadForm::SelfDefined:
            return ReadSelfType(ctx.link, device, *ctx.table, GridProgress(ctx, d));
        case ReadForm::AddressList:
            return ReadAddressList(ctx.link, device, data);
        case ReadForm::RawFrame:
            return ReadRawFrame(ctx.link, device, data);
        case ReadForm::Keyword:
            return ReadKeywordDevice(ctx.link, device, data, ctx.env.mutexes);
        case ReadForm::Standard:
            break;
    }
    return StandardRead(ctx.link, device, data);
}

}  // namespace dravensil
