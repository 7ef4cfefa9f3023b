// The self-defined type file loader on any bytes; a file it takes is written out again and
// must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "config/SelfTypeDoc.h"

namespace {

bool sameEntry(const dravensil::SelfTypeEntry& a, const dravensil::SelfTypeEntry& b) {
    return a.entryUsed == b.entryUsed && a.entryName == b.entryName &&
           a.entryStation == b.entryStation && a.entryArea == b.entryArea &&
           a.entryFormat == b.entryFormat && a.entryWriteCode == b.entryWriteCode &&
           a.entryStart == b.entryStart && a.entryCount == b.entryCount &&
           a.entryPeriod == b.entryPeriod && a.entryCounter == b.entryCounter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dravensil;
    const auto doc = ParseSelfTypeFile(std::span(data, size));
    if (!doc)
        return 0;
    const auto again = ParseSelfTypeFile(SerializeSelfTypeFile(*doc));
    if (!again || again->version != doc->version || again->driverName != doc->driverName)
        std::abort();
    for (std::size_t i = 0; i < kSelfTypeEntries; ++i) {
        if (!sameEntry(again->entries[i], doc->entries[i]))
            std::abort();
    }
    return 0;
}
