#include "poll/DeviceSetup.h"

#include "config/AddonInfo.h"
#include "config/SelfTypeDoc.h"
#include "platform/TextCodec.h"

namespace dravensil {

DecodedStation DecodeStation(std::uint16_t tableStation) {
    if (tableStation >= 1000 && tableStation <= 1999) {
        return {static_cast<std::uint16_t>(tableStation - 1000), 1};
    }
    if (tableStation >= 2000 && tableStation <= 2999) {
        return {static_cast<std::uint16_t>(tableStation - 2000), 2};
    }
    return {tableStation, 0};
}

std::uint16_t FrameDelayFromText(const char (&delayText)[9]) {
    return static_cast<std::uint16_t>(textToInt(fieldText(delayText)) + 5);
}

bool LoadSelfDefinedType(PortContext& ctx, std::uint16_t d) {
    ctx.dev(d).selfType = LoadSelfType(ctx.env.files, ctx.env.reportPath, d);
    return ctx.dev(d).selfType != nullptr;
}

bool LoadAddonEntry(PortContext& ctx, std::uint16_t d) {
    const DevDataStruct& rec = ctx.rec(d);
    const AddonParse parse = ParseAddonEntry(
        rec.areaKind, ReadAddonEntry(ctx.env.ini, ctx.env.reportPath, d), rec.addressBase);
    // A buffer built for an entry that is not usable stays with the device until the thread
    // ends, as a usable one does.
    if (parse.info)
        ctx.dev(d).addonInfo = std::make_shared<AddonInfo>(*parse.info);
    return parse.enabled;
}

}  // namespace dravensil
