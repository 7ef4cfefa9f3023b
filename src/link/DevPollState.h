#pragma once
// The runtime state of one device number of a port: its own copy of the record, what its kind
// loaded at set-up, and the counters the poll cycle keeps for it.
#include <cstdint>
#include <memory>

#include "devtable/DevDataStruct.h"

namespace dravensil {

class CKsSelfTypeDoc;  // a loaded self-defined device type (config/)
struct AddonInfo;      // a parsed add-on entry (config/)

struct DevPollState {
    std::unique_ptr<DevDataStruct> record;     // own copy of the parameters; absent = not served
    std::shared_ptr<CKsSelfTypeDoc> selfType;  // loaded for area kind 0x80
    std::shared_ptr<AddonInfo> addonInfo;      // parsed for the add-on kinds
    std::uint8_t failCount = 1;        // consecutive failed polls; 0 = online, 1 at start = unknown
    std::uint8_t failLimit = 0;        // failed polls after which the device is offline
    std::uint16_t readCount = 0;       // good reads shown in the grid
    std::uint16_t writeCount = 0;      // writes shown in the grid
    std::int32_t periodCounter = 100;  // visits counted towards the period; negative holds back
    std::uint16_t frameDelay = 5;      // ms slept after each good exchange
    std::uint16_t ordinal = 0;         // 1-based position among the port's enabled devices
    bool periodFromTable = false;      // reload the period from the table at every visit
    std::uint8_t crcOrder = 0;         // CRC byte order of the device's frames
    bool storeFailing = false;         // a store of its records failed, none succeeded since

    bool served() const { return record && record->enabled == 1; }
};

}  // namespace dravensil
