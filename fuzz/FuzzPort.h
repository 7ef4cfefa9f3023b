#pragma once
// One port thread's world for the dialogue targets, built from the test fakes: virtual clock,
// a scripted line on COM2 whose replies come from the fuzz input, in-memory table, a host with
// the communication-data and event windows, and one served device. A target sets the device
// up from the front of its input, queues the rest as replies and calls the dialogue.
//
// Replies: the rest of the input is a list of pieces, one per write the line receives, in
// order; writes beyond the list get no reply. A piece is a flags byte, a 16-bit length and
// the reply bytes. Flags: bits 0-1 place the device's CRC over the piece's last two bytes
// (0: bytes as given, 1: CRC of all bytes before them, 2: of those after the first two, the
// radio prefix); bit 2: the write gets no reply at all; bit 3: bytes come 3 ms apart; bits 4-7:
// the first byte comes 20 ms per step after the write.
#include <cstdint>
#include <memory>

#include "FuzzInput.h"
#include "config/SelfTypeDoc.h"
#include "devtable/DevDataStruct.h"
#include "fakes/FakePortWorld.h"
#include "link/PortContext.h"

namespace dravensil::fuzz {

inline constexpr std::uint16_t kFuzzDevice = 1;
inline constexpr std::uint16_t kFuzzComPort = 2;

// Longest reply piece: a little more than the largest reply the reception buffer takes.
inline constexpr std::size_t kMaxReplyPiece = 1100;

// A device record from the front of the input: area kind (one bit of 24), unit selector, mode,
// count, table station, start address, address base, reply time-out and options, on COM2.
DevDataStruct DeviceFrom(FuzzInput& in);

// Up to 100 used entries of a self-defined type, 9 bytes each after an entry count.
std::shared_ptr<CKsSelfTypeDoc> SelfTypeFrom(FuzzInput& in);

struct FuzzPort : FakePortWorld {
    FuzzPort();

    // Puts the device into table and context, online, its station decoded as the set-up does,
    // and opens the line.
    void serve(const DevDataStruct& record);
    // Queues the rest of the input as the line's replies (see above).
    void queueReplies(FuzzInput& in);

    DevPollState& dev() { return ctx.dev(kFuzzDevice); }

    PortContext ctx{env, owner, kFuzzComPort};
};

}  // namespace dravensil::fuzz
