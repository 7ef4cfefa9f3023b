/*
 * Helpers for setting up a port thread's devices: splitting table station numbers, deriving a
 * device's frame delay, and loading the extra configuration of self-defined and add-on devices
 * into its poll state.
 */
#include "poll/DeviceSetup.h"

#include "config/AddonInfo.h"
#include "config/SelfTypeDoc.h"
#include "platform/TextCodec.h"

namespace dravensil {

DecodedStation DecodeStation(std::uint16_t tableStation) {
    if (tableStation >= 1000 && tableStation <= 1999) {
        // Example: table station 1005 gives station 5 with CRC order 1, and 2999 gives 999 with
        // order 2.
        return {static_cast<std::uint16_t>(tableStation - 1000), 1};
    }
    if (tableStation >= 2000 && tableStation <= 2999) {
        return {static_cast<std::uint16_t>(tableStation - 2000), 2};
    }
    return {tableStation, 0};
}

std::uint16_t FrameDelayFromText(const char (&delayText)[9]) {
    // Example: delay text "20" gives 25 ms. The cast keeps only the low 16 bits of the sum.
    return static_cast<std::uint16_t>(textToInt(fieldText(delayText)) + 5);
}

bool LoadSelfDefinedType(FileStore& files, const std::string& reportPath, std::uint16_t d,
                         DevPollState& state) {
    state.selfType = LoadSelfType(files, reportPath, d);
    // A null type is what marks the device as not servable; the caller then disables it.
    return state.selfType != nullptr;
}

bool LoadAddonEntry(IniStore& ini, const std::string& reportPath, std::uint16_t d,
                    DevPollState& state) {
    const DevDataStruct& rec = *state.record;
    const AddonParse parse =
        ParseAddonEntry(rec.areaKind, ReadAddonEntry(ini, reportPath, d), rec.addressBase);
    // A buffer built for an entry that is not usable stays with the device until the thread
    // ends, as a usable one does.
    if (parse.info)
        state.addonInfo = std::make_shared<AddonInfo>(*parse.info);
    return parse.enabled;
}

}  // namespace dravensil
