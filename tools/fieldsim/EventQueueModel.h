#pragma once
// A device that queues time-stamped events: holding register 0x21FF holds the number of queued
// events, and function 0x62 fetches all of them as 32-byte records and empties the queue. Other
// functions go to libmodbus.
#include <array>
#include <cstddef>
#include <deque>

#include "ModbusResponder.h"
#include "SimConfig.h"
#include "StationHandler.h"

namespace fieldsim {

inline constexpr std::uint8_t kEventFetchFunction = 0x62;
inline constexpr int kEventCountRegister = 0x21FF;
inline constexpr std::size_t kEventRecordSize = 32;

using EventRecord = std::array<std::uint8_t, kEventRecordSize>;

// The 32-byte record of an event: sixteen big-endian registers, the first ten filled.
EventRecord encodeEvent(const EventConfig& event);

class EventQueueHandler final : public StationHandler {
public:
    // The queue starts with the configured events.
    EventQueueHandler(ModbusResponder& responder, const ModelConfig& config);
    std::optional<Bytes> answer(const Bytes& request, modbus_mapping_t& tables) override;
    void attach(modbus_mapping_t& tables) override { syncCount(tables); }

    // Queue changes from the control socket; the count register follows. Call with the
    // station's lock held.
    void push(const EventConfig& event, modbus_mapping_t& tables);
    void clear(modbus_mapping_t& tables);
    std::size_t size() const { return queue_.size(); }

private:
    // Puts the queue length into register 0x21FF when the holding registers reach it.
    void syncCount(modbus_mapping_t& tables) const;

    ModbusResponder& responder_;
    std::deque<EventRecord> queue_;
};

}  // namespace fieldsim
