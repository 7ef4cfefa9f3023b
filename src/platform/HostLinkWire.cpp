/*
 * Turns host-link requests and replies into the fixed little-endian byte packets described in the
 * header, and back. The encoders fill a byte-image struct field by field with putLittle and copy
 * it whole into the packet. The decoders copy the packet's first bytes into the same struct, check
 * the magic and sizes, and read the fields back with getLittle. Titles are escaped separately so
 * that they can serve as socket file names.
 */
#include "platform/HostLinkWire.h"

#include <algorithm>
#include <cstring>

namespace dravensil::hostwire {
namespace {

// Stores the low N bytes of value, least significant first; higher bytes are dropped. For example,
// N = 4 and 0x01020304 give 04 03 02 01.
template <std::size_t N>
void putLittle(std::array<std::uint8_t, N>& out, std::uint64_t value) {
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The reverse of putLittle: byte i supplies bits 8*i and up, so 04 03 02 01 reads as 0x01020304.
template <std::size_t N>
std::uint64_t getLittle(const std::array<std::uint8_t, N>& in) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < N; ++i) {
        value |= static_cast<std::uint64_t>(in[i]) << (8 * i);
    }
    return value;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encodeRequest(RequestType type, std::uint64_t dwData,
                                                       std::span<const std::uint8_t> payload) {
    // Checking the size first also keeps payload.size() within the 4-byte length field, so
    // putLittle cannot cut it.
    if (payload.size() > kMaxPayload) {
        return std::nullopt;
    }
    RequestHeaderImage header{};
    header.magic = kMagic;
    putLittle(header.type, static_cast<std::uint32_t>(type));
    putLittle(header.dwData, dwData);
    putLittle(header.payloadLength, payload.size());
    std::vector<std::uint8_t> packet(kHeaderSize + payload.size());
    // The static_asserts fix the struct at 20 bytes with no padding, so it can be copied as-is.
    std::memcpy(packet.data(), &header, kHeaderSize);
    std::copy(payload.begin(), payload.end(), packet.begin() + kHeaderSize);
    return packet;
}

std::optional<Request> decodeRequest(std::span<const std::uint8_t> packet) {
    if (packet.size() < kHeaderSize) {
        return std::nullopt;
    }
    RequestHeaderImage header{};
    std::memcpy(&header, packet.data(), kHeaderSize);
    if (header.magic != kMagic) {
        return std::nullopt;
    }
    const std::uint64_t length = getLittle(header.payloadLength);
    // A length that disagrees with the packet, for example a header announcing 10 bytes in front
    // of 12, rejects the whole packet rather than trimming it.
    if (length > kMaxPayload || length != packet.size() - kHeaderSize) {
        return std::nullopt;
    }
    Request request;
    // The type is kept raw so that the receiver can answer an unknown value with UnknownType.
    request.type = static_cast<std::uint32_t>(getLittle(header.type));
    request.dwData = getLittle(header.dwData);
    // The span refers into packet, so the caller must keep the packet alive while it uses the
    // request.
    request.payload = packet.subspan(kHeaderSize);
    return request;
}

std::array<std::uint8_t, kReplySize> encodeReply(const Reply& reply) {
    ReplyImage image{};
    image.magic = kMagic;
    putLittle(image.status, reply.status);
    // Two's complement survives the round trip: -1 is sent as eight 0xFF bytes and decodeReply
    // casts it back to -1.
    putLittle(image.result, static_cast<std::uint64_t>(reply.result));
    std::array<std::uint8_t, kReplySize> bytes{};
    std::memcpy(bytes.data(), &image, kReplySize);
    return bytes;
}

std::optional<Reply> decodeReply(std::span<const std::uint8_t> packet) {
    if (packet.size() != kReplySize) {
        return std::nullopt;
    }
    ReplyImage image{};
    std::memcpy(&image, packet.data(), kReplySize);
    if (image.magic != kMagic) {
        return std::nullopt;
    }
    Reply reply;
    reply.status = static_cast<std::uint32_t>(getLittle(image.status));
    reply.result = static_cast<std::int64_t>(getLittle(image.result));
    return reply;
}

// Escaping '%' as well as '/' makes the mapping reversible. For example, "a/b%" becomes
// "a%2Fb%25", and decodeTitle gives "a/b%" back.
std::string encodeTitle(std::string_view title) {
    std::string name;
    name.reserve(title.size());
    for (const char c : title) {
        if (c == '%') {
            name += "%25";
        } else if (c == '/') {
            name += "%2F";
        } else {
            name += c;
        }
    }
    return name;
}

std::string decodeTitle(std::string_view fileName) {
    std::string title;
    title.reserve(fileName.size());
    for (std::size_t i = 0; i < fileName.size(); ++i) {
        // Near the end of the name, substr returns fewer than 3 bytes, which match neither escape,
        // so a trailing '%' is copied as it stands.
        const std::string_view rest = fileName.substr(i, 3);
        if (rest == "%25") {
            title += '%';
            i += 2;
        } else if (rest == "%2F" || rest == "%2f") {
            title += '/';
            i += 2;
        } else {
            title += fileName[i];
        }
    }
    return title;
}

}  // namespace dravensil::hostwire
