#pragma once
// Reads a fuzz input front to back: fixed-size fields first, then length-prefixed pieces. A
// field past the end reads as zeros, so every input, however short, is a valid one.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace dravensil::fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

    bool empty() const { return pos_ >= bytes_.size(); }

    std::uint8_t u8() { return empty() ? 0 : bytes_[pos_++]; }

    // Big-endian, as on the line.
    std::uint16_t u16() {
        const std::uint8_t high = u8();
        return static_cast<std::uint16_t>(high << 8 | u8());
    }

    // The next n bytes, fewer when the input ends first.
    std::span<const std::uint8_t> bytes(std::size_t n) {
        const std::size_t take = std::min(n, bytes_.size() - std::min(pos_, bytes_.size()));
        const auto piece = bytes_.subspan(std::min(pos_, bytes_.size()), take);
        pos_ += take;
        return piece;
    }

    // A piece of at most maxLength bytes behind a 16-bit length.
    std::span<const std::uint8_t> piece(std::size_t maxLength) {
        return bytes(std::min<std::size_t>(u16(), maxLength));
    }

    // The same as text.
    std::string_view text(std::size_t maxLength) {
        const auto p = piece(maxLength);
        return {reinterpret_cast<const char*>(p.data()), p.size()};
    }

    // Everything not read yet.
    std::span<const std::uint8_t> rest() { return bytes(bytes_.size()); }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

}  // namespace dravensil::fuzz
