#include "ModbusResponder.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace fieldsim {
namespace {

constexpr int kReplyWaitMs = 1000;  // libmodbus writes its reply at once; this is a safety net

}  // namespace

ModbusResponder::ModbusResponder() : pty_(openRawPty()) {
    context_ = modbus_new_rtu(pty_.slavePath.c_str(), 9600, 'N', 8, 1);
    if (context_ == nullptr) {
        throw std::runtime_error("modbus_new_rtu: " + std::string(modbus_strerror(errno)));
    }
    if (modbus_connect(context_) != 0) {
        const std::string reason = modbus_strerror(errno);
        modbus_free(context_);
        throw std::runtime_error("modbus_connect " + pty_.slavePath + ": " + reason);
    }
    // The whole request is already written when libmodbus starts reading, so short limits are
    // enough and keep a malformed request from stalling the port.
    modbus_set_indication_timeout(context_, 1, 0);
    modbus_set_byte_timeout(context_, 0, 50000);
    // libmodbus sleeps for the response timeout before some exception replies (to let a
    // faulty request end on the line); the request here is already complete, so keep it short.
    modbus_set_response_timeout(context_, 0, 1000);
}

ModbusResponder::~ModbusResponder() {
    modbus_close(context_);
    modbus_free(context_);
}

void ModbusResponder::drainReplies() {
    std::array<std::uint8_t, 512> scrap{};
    while (::read(pty_.master.get(), scrap.data(), scrap.size()) > 0) {
    }
}

std::optional<Bytes> ModbusResponder::reply(const Bytes& request, modbus_mapping_t& tables) {
    if (request.empty() || request.size() > MODBUS_RTU_MAX_ADU_LENGTH) {
        return std::nullopt;
    }
    modbus_flush(context_);
    drainReplies();
    if (modbus_set_slave(context_, request[0]) != 0) {
        return std::nullopt;
    }
    if (::write(pty_.master.get(), request.data(), request.size()) !=
        static_cast<ssize_t>(request.size())) {
        return std::nullopt;
    }
    std::array<std::uint8_t, MODBUS_RTU_MAX_ADU_LENGTH> indication{};
    const int length = modbus_receive(context_, indication.data());
    if (length <= 0) {
        return std::nullopt;
    }
    const int sent = modbus_reply(context_, indication.data(), length, &tables);
    if (sent <= 0) {
        return std::nullopt;
    }
    Bytes reply;
    reply.reserve(static_cast<std::size_t>(sent));
    std::array<std::uint8_t, MODBUS_RTU_MAX_ADU_LENGTH> chunk{};
    pollfd wait{pty_.master.get(), POLLIN, 0};
    while (reply.size() < static_cast<std::size_t>(sent) && ::poll(&wait, 1, kReplyWaitMs) > 0) {
        const ssize_t got =
            ::read(pty_.master.get(), chunk.data(), static_cast<std::size_t>(sent) - reply.size());
        if (got <= 0) {
            break;
        }
        reply.insert(reply.end(), chunk.begin(), chunk.begin() + got);
    }
    if (reply.size() != static_cast<std::size_t>(sent)) {
        return std::nullopt;
    }
    return reply;
}

}  // namespace fieldsim
