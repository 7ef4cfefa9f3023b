/*
 * Holds the event queue as encoded 32-byte records and answers function 0x62 itself, passing every
 * other request to ModbusResponder. The count register is rewritten from the queue length on
 * attach, before each answer, after each fetch and after each push or clear.
 */
#include "EventQueueModel.h"

#include <algorithm>
#include <limits>

namespace fieldsim {

EventRecord encodeEvent(const EventConfig& event) {
    // The year is stored as an offset from 2000, so 2024 becomes 24. Ten registers fill 20 bytes,
    // and the last 12 bytes stay zero from record{}.
    const std::uint16_t registers[] = {
        event.record, event.number, event.alarm, static_cast<std::uint16_t>(event.year - 2000),
        event.month,  event.day,    event.hour,  event.minute,
        event.second, event.value,
    };
    EventRecord record{};
    std::size_t at = 0;
    for (std::uint16_t value : registers) {
        // High byte first.
        record[at++] = static_cast<std::uint8_t>(value >> 8);
        record[at++] = static_cast<std::uint8_t>(value & 0xFFU);
    }
    return record;
}

EventQueueHandler::EventQueueHandler(ModbusResponder& responder, const ModelConfig& config)
    : responder_(responder) {
    for (const EventConfig& event : config.events) {
        queue_.push_back(encodeEvent(event));
    }
}

void EventQueueHandler::syncCount(modbus_mapping_t& tables) const {
    // Turns the register address into an index into the mapping's holding registers; nothing is
    // written when the mapping does not reach 0x21FF.
    const int index = kEventCountRegister - tables.start_registers;
    if (index >= 0 && index < tables.nb_registers) {
        tables.tab_registers[index] = static_cast<std::uint16_t>(
            std::min<std::size_t>(queue_.size(), std::numeric_limits<std::uint16_t>::max()));
    }
}

void EventQueueHandler::push(const EventConfig& event, modbus_mapping_t& tables) {
    queue_.push_back(encodeEvent(event));
    syncCount(tables);
}

void EventQueueHandler::clear(modbus_mapping_t& tables) {
    queue_.clear();
    syncCount(tables);
}

std::optional<Bytes> EventQueueHandler::answer(const Bytes& request, modbus_mapping_t& tables) {
    // Synced before libmodbus sees the request, so a plain read of 0x21FF returns the current
    // count.
    syncCount(tables);
    if (request.size() < 2 || request[1] != kEventFetchFunction) {
        return responder_.reply(request, tables);
    }
    // station, 0x62, four bytes that the device ignores, CRC
    if (request.size() != 8 || !crcMatches(request, false)) {
        // A malformed fetch gets no reply at all.
        return std::nullopt;
    }
    // The byte count is 16-bit: at most 2047 whole records go into one reply.
    const std::size_t records = std::min(queue_.size(), std::size_t{0xFFFF} / kEventRecordSize);
    const std::size_t length = records * kEventRecordSize;
    // The byte count goes in big-endian order, right after the station and function bytes.
    Bytes reply{request[0], kEventFetchFunction, static_cast<std::uint8_t>(length >> 8),
                static_cast<std::uint8_t>(length & 0xFFU)};
    for (std::size_t i = 0; i < records; ++i) {
        reply.insert(reply.end(), queue_.front().begin(), queue_.front().end());
        queue_.pop_front();
    }
    syncCount(tables);
    appendCrc(reply);
    return reply;
}

}  // namespace fieldsim
