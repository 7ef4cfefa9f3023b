// A write command from the table to a device set up from the input, against the replies the
// input scripts: block writes, single coils by mask, one coil per byte, single registers and
// self-defined type writes, each with its acknowledgement read back from the line.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "FuzzPort.h"
#include "devtable/AreaKinds.h"
#include "devtable/RecordBuffer.h"
#include "devtable/RecordNumbers.h"
#include "poll/DeviceSetup.h"
#include "writes/WriteCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dravensil;
    fuzz::FuzzInput in(data, size);
    const DevDataStruct record = fuzz::DeviceFrom(in);
    fuzz::FuzzPort port;
    port.serve(record);
    if (record.areaKind == kAreaSelfDefined)
        port.dev().selfType = fuzz::SelfTypeFrom(in);

    RecordBuffer request{};
    request.rangeStart = in.u16();
    request.rangeEnd = in.u16();
    request.request = in.u8();
    request.status = 1;
    port.table.setRecord(writeRequestRecord(fuzz::kFuzzDevice), request);
    RecordBuffer mask{};
    const auto maskBytes = in.piece(kDataAreaSize);
    std::copy(maskBytes.begin(), maskBytes.end(), mask.data);
    port.table.setRecord(writeMaskRecord(fuzz::kFuzzDevice), mask);
    RecordBuffer values{};
    const auto valueBytes = in.piece(kDataAreaSize);
    std::copy(valueBytes.begin(), valueBytes.end(), values.data);
    port.table.setRecord(dataRecord(fuzz::kFuzzDevice), values);

    port.queueReplies(in);
    WriteCommand(port.ctx.link, port.ctx.call(fuzz::kFuzzDevice), *port.ctx.table,
                 *port.ctx.dbMutex);
    return 0;
}
