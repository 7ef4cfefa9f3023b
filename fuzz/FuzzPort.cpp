/*
 * Turns a FuzzInput into a served device and a scripted line. DeviceFrom and SelfTypeFrom read the
 * front of the input into a device record or a self-defined type, serve puts that record into the
 * table and the port context, and queueReplies reads what remains as replies. serve has to run
 * before queueReplies, because queueReplies reads the CRC byte order that serve decodes from the
 * station.
 */
#include "FuzzPort.h"

#include <algorithm>
#include <string>
#include <vector>

#include "devtable/DevTable.h"
#include "fakes/TestDevice.h"
#include "link/HostWindows.h"
#include "poll/DeviceSetup.h"
#include "reads/EventRead.h"
#include "serial/Frame.h"

namespace dravensil::fuzz {
namespace {

constexpr char kPortPath[] = "\\\\.\\COM2";
constexpr std::uint32_t kMaxReplyTimeoutMs = 1000;

}  // namespace

DevDataStruct DeviceFrom(FuzzInput& in) {
    DevDataStruct rec = TestDevice(kPortPath);
    // The area kind is a single bit out of 24; for example, byte 30 gives 30 % 24 = 6, so the kind
    // is 1 << 6 = 64.
    rec.areaKind = static_cast<std::int32_t>(1u << (in.u8() % 24));
    rec.unitSelector = static_cast<std::uint8_t>(in.u8() % 4);
    rec.mode = static_cast<std::uint8_t>(in.u8() % 4);
    rec.count = in.u16();
    rec.station = in.u16();
    const std::uint32_t startHigh = in.u16();
    // The address is built from two 16-bit values, high half first; 0x0001 then 0x0002 give
    // 0x00010002.
    rec.startAddress = startHigh << 16 | in.u16();
    rec.addressBase = static_cast<std::uint8_t>(in.u8() % 2);
    rec.replyTimeout = static_cast<std::uint16_t>(in.u16() % kMaxReplyTimeoutMs);
    rec.options = in.u8();
    setFieldText(rec.radioAddress, "12,3");
    return rec;
}

std::shared_ptr<CKsSelfTypeDoc> SelfTypeFrom(FuzzInput& in) {
    auto doc = std::make_shared<CKsSelfTypeDoc>();
    doc->version = 101;
    doc->driverName = "Dravensil";
    // A count byte above kSelfTypeEntries is capped, and each used entry then takes 9 bytes of
    // input.
    const std::size_t used = std::min<std::size_t>(in.u8(), kSelfTypeEntries);
    for (std::size_t i = 0; i < used; ++i) {
        SelfTypeEntry& e = doc->entries[i];
        e.entryUsed = 1;
        e.entryStation = in.u8();
        e.entryArea = in.u8();
        e.entryFormat = in.u8();
        e.entryWriteCode = in.u8();
        e.entryStart = in.u16();
        e.entryCount = in.u16();
        e.entryPeriod = in.u8();
    }
    return doc;
}

FuzzPort::FuzzPort() {
    host.addWindow(std::string(kHostMainWindowTitle));
    host.addWindow("[Communications data information]......");
    host.addWindow("Kestrova events", 0, {kSoeMutexName});
    mutexes.mutex(kSoeMutexName);
}

void FuzzPort::serve(const DevDataStruct& record) {
    table.putDevice(kFuzzDevice, record);
    ctx.table = table.openPortView("Dravensil", kFuzzComPort);
    ctx.dbMutex = mutexes.createOrOpen("Kestrova_DBMutex");
    opener.port(kPortPath);
    int error = 0;
    ctx.link.port = opener.open(kPortPath, error);
    ctx.devices.reset(0, kFuzzDevice);
    ctx.devices.add(kFuzzDevice);
    DevPollState& state = dev();
    state.record = std::make_unique<DevDataStruct>(record);
    // The decoded station replaces the record's station, and its CRC order is kept for
    // queueReplies.
    const DecodedStation decoded = DecodeStation(record.station);
    state.record->station = decoded.station;
    state.crcOrder = decoded.crcOrder;
    state.failCount = 0;
    state.failLimit = record.failLimit;
    state.periodCounter = 0;
    ctx.firstDevice = 0;
    ctx.lastDevice = kFuzzDevice;
    ctx.link.commWindowPresent = true;
}

void FuzzPort::queueReplies(FuzzInput& in) {
    ScriptedSerialPort& line = opener.port(kPortPath);
    const std::uint8_t crcOrder = dev().crcOrder;
    while (!in.empty()) {
        const std::uint8_t flags = in.u8();
        const auto piece = in.piece(kMaxReplyPiece);
        if (flags & 0x04) {
            line.silenceNext();
            continue;
        }
        std::vector<std::uint8_t> bytes(piece.begin(), piece.end());
        // CRC mode 3 acts as mode 1. With mode 2, a 7-byte piece gets a CRC over bytes 2 to 4
        // written into bytes 5 and 6.
        const std::size_t crcFrom = (flags & 0x03) == 2 ? 2 : 0;
        // A piece too short to hold its CRC is sent as given.
        if ((flags & 0x03) != 0 && bytes.size() >= crcFrom + 2) {
            PutCrc16(bytes.data() + crcFrom, static_cast<std::uint16_t>(bytes.size() - crcFrom - 2),
                     crcOrder);
        }
        // The high nibble times 20 ms delays the first byte, so flags 0x38 waits 60 ms and then
        // sends the bytes 3 ms apart.
        line.replyNext(std::move(bytes), (flags >> 4) * 20u, (flags & 0x08) ? 3u : 0u);
    }
}

}  // namespace dravensil::fuzz
