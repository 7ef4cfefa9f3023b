/*
 * Answers each request with the fixed reply, or with the request itself when none is configured,
 * after an optional CRC check.
 */
#include "RawEchoModel.h"

namespace fieldsim {

RawEchoHandler::RawEchoHandler(const ModelConfig& config)
    : reply_(config.rawReply), requireCrc_(config.rawRequireCrc) {
    if (reply_ && config.rawReplyCrc) {
        appendCrc(*reply_);
    }
}

std::optional<Bytes> RawEchoHandler::answer(const Bytes& request, modbus_mapping_t&) {
    if (requireCrc_ && !crcMatches(request, false)) {
        return std::nullopt;
    }
    return reply_ ? *reply_ : request;
}

}  // namespace fieldsim
