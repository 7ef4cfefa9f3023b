/*
 * Answers requests for a simulated station. Frames with function 0x64 are answered here from the
 * station's holding registers, and every other frame is passed to the responder. answerAddressList
 * appends a CRC to each reply it builds and gives nullopt for a frame it drops.
 */
#include "AddressListModel.h"

namespace fieldsim {

std::optional<Bytes> answerAddressList(const Bytes& request, const modbus_mapping_t& tables) {
    // station, function, byte count, sub-function, sequence, CRC at least
    if (request.size() < 7 || !crcMatches(request, false)) {
        return std::nullopt;
    }
    const std::size_t count = request[2];
    // count covers the sub-function, the sequence byte and two bytes per address, so it must be
    // even. The frame is then 3 header bytes plus count plus 2 CRC bytes: count 6 (two addresses)
    // needs 11 bytes.
    if (count < 2 || count % 2 != 0 || request.size() != count + 5) {
        return std::nullopt;
    }
    const std::uint8_t station = request[0];
    if (request[3] != kAddressListSubFunction) {
        return exceptionReply(station, kAddressListFunction, 0x01);
    }
    Bytes reply{station, kAddressListFunction, static_cast<std::uint8_t>(count), request[3],
                request[4]};
    // Addresses sit from byte 5 up to byte 2 + count. With count 6 the loop reads pairs at bytes 5
    // and 7 and stops at 9.
    for (std::size_t at = 5; at + 1 < 3 + count; at += 2) {
        const int address = request[at] << 8 | request[at + 1];
        // Addresses are absolute, so the table index is the address minus the address of the first
        // holding register.
        const int index = address - tables.start_registers;
        if (index < 0 || index >= tables.nb_registers) {
            return exceptionReply(station, kAddressListFunction, 0x02);
        }
        const std::uint16_t value = tables.tab_registers[index];
        reply.push_back(static_cast<std::uint8_t>(value >> 8));
        reply.push_back(static_cast<std::uint8_t>(value & 0xFFU));
    }
    appendCrc(reply);
    return reply;
}

std::optional<Bytes> AddressListHandler::answer(const Bytes& request, modbus_mapping_t& tables) {
    if (request.size() >= 2 && request[1] == kAddressListFunction) {
        return answerAddressList(request, tables);
    }
    return responder_.reply(request, tables);
}

}  // namespace fieldsim
