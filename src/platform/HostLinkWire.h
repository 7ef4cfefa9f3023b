#pragma once
// The host link's messages on the wire, as pure encode/decode functions. A request is one
// SOCK_SEQPACKET packet: a 20-byte little-endian header directly followed by the payload; a reply
// is one 16-byte packet. Other programs speak this format, so it never changes silently.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravensil::hostwire {

// Header and reply both start with these four bytes: "KHL1".
inline constexpr std::array<std::uint8_t, 4> kMagic{0x4B, 0x48, 0x4C, 0x31};
// Largest payload a request may carry.
inline constexpr std::size_t kMaxPayload = 65536;

// What a request asks of the receiving window.
enum class RequestType : std::uint32_t {
    CopyData = 1,      // a copy-data record: dwData and the payload bytes
    ReadUserData = 2,  // the window's user-data value
    HasProperty = 3,   // whether the window carries the property named by the payload (UTF-8)
    Show = 4,          // show the window and bring it to the top
    Ping = 5,          // is-window test: answered without doing anything
};

// How the receiver took the request.
enum class ReplyStatus : std::uint32_t {
    Handled = 0,      // the request was handled; the result is meaningful
    UnknownType = 1,  // the header was sound but its type is not one of RequestType
    BadRequest = 2,   // wrong magic, a length above kMaxPayload, or a size that disagrees
};

// Byte image of the request header as it lies on the wire (all fields little-endian).
struct RequestHeaderImage {
    std::array<std::uint8_t, 4> magic;          // kMagic
    std::array<std::uint8_t, 4> type;           // RequestType
    std::array<std::uint8_t, 8> dwData;         // copy-data record code, else 0
    std::array<std::uint8_t, 4> payloadLength;  // bytes behind the header, at most kMaxPayload
};
static_assert(offsetof(RequestHeaderImage, magic) == 0);
static_assert(offsetof(RequestHeaderImage, type) == 4);
static_assert(offsetof(RequestHeaderImage, dwData) == 8);
static_assert(offsetof(RequestHeaderImage, payloadLength) == 16);
static_assert(sizeof(RequestHeaderImage) == 20);

// Byte image of the reply as it lies on the wire (all fields little-endian).
struct ReplyImage {
    std::array<std::uint8_t, 4> magic;   // kMagic
    std::array<std::uint8_t, 4> status;  // ReplyStatus
    std::array<std::uint8_t, 8> result;  // signed: handler result, user data, or 1/0 for a property
};
static_assert(offsetof(ReplyImage, magic) == 0);
static_assert(offsetof(ReplyImage, status) == 4);
static_assert(offsetof(ReplyImage, result) == 8);
static_assert(sizeof(ReplyImage) == 16);

inline constexpr std::size_t kHeaderSize = sizeof(RequestHeaderImage);
inline constexpr std::size_t kReplySize = sizeof(ReplyImage);
inline constexpr std::size_t kMaxRequestSize = kHeaderSize + kMaxPayload;

// A decoded request; the payload points into the packet it was decoded from.
struct Request {
    std::uint32_t type = 0;                 // raw type; may be outside RequestType
    std::uint64_t dwData = 0;               // copy-data record code
    std::span<const std::uint8_t> payload;  // the bytes behind the header
};

// A decoded reply.
struct Reply {
    std::uint32_t status = 0;  // raw status; see ReplyStatus
    std::int64_t result = 0;   // meaningful when status is Handled
};

// The whole request packet; nullopt when the payload is longer than kMaxPayload.
std::optional<std::vector<std::uint8_t>> encodeRequest(RequestType type, std::uint64_t dwData,
                                                       std::span<const std::uint8_t> payload);
// The request in one received packet; nullopt when the magic is wrong, the packet is shorter
// than the header, the announced length exceeds kMaxPayload or disagrees with the packet size.
std::optional<Request> decodeRequest(std::span<const std::uint8_t> packet);

std::array<std::uint8_t, kReplySize> encodeReply(const Reply& reply);
// nullopt unless the packet is exactly kReplySize bytes with the magic.
std::optional<Reply> decodeReply(std::span<const std::uint8_t> packet);

// A title as a socket file name: UTF-8 with '%' written "%25" and '/' written "%2F".
std::string encodeTitle(std::string_view title);
// The reverse of encodeTitle; other '%' sequences are kept as they stand.
std::string decodeTitle(std::string_view fileName);

}  // namespace dravensil::hostwire
