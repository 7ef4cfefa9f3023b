// The extended reads against the replies the input scripts: address-list, raw-frame (with and
// without CRC), keyword dialogues (register table, block read, events, clock) and the
// self-defined type read. The input chooses the kind, the add-on entry text or the type's
// entries, then the replies.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "FuzzPort.h"
#include "config/AddonInfo.h"
#include "poll/DeviceSetup.h"
#include "poll/ReadDispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dravensil;
    constexpr std::int32_t kKinds[] = {kAreaSelfDefined, kAreaAddressList, kAreaRawFrameCrc,
                                       kAreaRawFrame, kAreaKeyword};
    fuzz::FuzzInput in(data, size);
    DevDataStruct record = fuzz::DeviceFrom(in);
    record.areaKind = kKinds[in.u8() % std::size(kKinds)];
    fuzz::FuzzPort port;
    port.serve(record);
    if (record.areaKind == kAreaSelfDefined) {
        port.dev().selfType = fuzz::SelfTypeFrom(in);
    } else {
        const AddonParse parse =
            ParseAddonEntry(record.areaKind, in.text(kAddonValueMax), record.addressBase);
        if (!parse.enabled)
            return 0;
        port.dev().addonInfo = std::make_shared<AddonInfo>(*parse.info);
    }
    port.queueReplies(in);
    ReadDevice(port.ctx, fuzz::kFuzzDevice);
    return 0;
}
