/*
 * Checks one device record for three values that can never work, and returns each one found as a
 * field name with its reason, in the order checked.
 */
#include "devtable/UnworkableValues.h"

#include "devtable/AreaKinds.h"

namespace dravensil {

std::vector<UnworkableValue> UnworkableValues(const DevDataStruct& record) {
    std::vector<UnworkableValue> found;
    if (record.replyTimeout == 0)
        found.push_back({"replyTimeout",
                         "is 0: no reply is waited for, so every read fails as \"no reply\" and "
                         "every write counts as acknowledged without an answer"});
    // Modes 0 and 1 are read; a kind without a row of its own takes the standard read.
    const AreaKind* kind = FindAreaKind(record.areaKind);
    // An areaKind with no row counts as a standard read; for example, mode 1, count 0 and an
    // unknown kind give one entry for count.
    const bool standardRead = kind == nullptr || kind->read == ReadForm::Standard;
    if (record.count == 0 && (record.mode == 0 || record.mode == 1) && standardRead)
        found.push_back({"count", "is 0 on a device that is read: every read asks for no unit"});
    if (record.baudRate == 0)
        found.push_back({"baudRate", "is 0: the line is set to no speed"});
    return found;
}

}  // namespace dravensil
