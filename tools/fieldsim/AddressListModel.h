#pragma once
// A device that reads scattered holding registers in one exchange: function 0x64 with
// sub-function 4, a sequence byte and a list of 16-bit register addresses. Other functions go to
// libmodbus.
#include "ModbusResponder.h"
#include "StationHandler.h"

namespace fieldsim {

inline constexpr std::uint8_t kAddressListFunction = 0x64;
inline constexpr std::uint8_t kAddressListSubFunction = 0x04;

class AddressListHandler final : public StationHandler {
public:
    explicit AddressListHandler(ModbusResponder& responder) : responder_(responder) {}
    std::optional<Bytes> answer(const Bytes& request, modbus_mapping_t& tables) override;

private:
    ModbusResponder& responder_;
};

// The reply to an address-list request (station, 0x64, N, sub-function, sequence, addresses,
// CRC): station, 0x64, N = 2 + 2 * count, the echoed sub-function and sequence, the values of
// the listed holding registers, CRC. An exception reply when the sub-function is not 4 (code 1)
// or an address lies outside the holding registers (code 2); nullopt for a frame whose CRC or
// byte count does not fit.
std::optional<Bytes> answerAddressList(const Bytes& request, const modbus_mapping_t& tables);

}  // namespace fieldsim
