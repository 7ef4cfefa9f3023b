// The standard read (functions 1 to 4) of a device set up from the input, against the replies
// the input scripts: every reply form the read meets, well-formed or not.
#include <cstddef>
#include <cstdint>

#include "FuzzPort.h"
#include "reads/StandardRead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace dravensil;
    fuzz::FuzzInput in(data, size);
    fuzz::FuzzPort port;
    port.serve(fuzz::DeviceFrom(in));
    port.queueReplies(in);
    StandardRead(port.ctx.link, port.ctx.call(fuzz::kFuzzDevice),
                 DataArea(port.ctx.table->recordBuffer.data));
    return 0;
}
