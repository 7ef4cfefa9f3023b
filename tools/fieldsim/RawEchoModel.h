#pragma once
// A device with a protocol of its own: every request addressed to it gets one configured reply,
// or its own bytes back when no reply is configured.
#include "SimConfig.h"
#include "StationHandler.h"

namespace fieldsim {

class RawEchoHandler final : public StationHandler {
public:
    explicit RawEchoHandler(const ModelConfig& config);
    std::optional<Bytes> answer(const Bytes& request, modbus_mapping_t& tables) override;

private:
    std::optional<Bytes> reply_;  // the fixed reply, CRC appended when configured; none = echo
    bool requireCrc_;             // a request without a valid Modbus CRC goes unanswered
};

}  // namespace fieldsim
