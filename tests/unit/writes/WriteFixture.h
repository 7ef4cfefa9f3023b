#pragma once
// A port thread context with one device, for the write tests: virtual clock, scripted line,
// in-memory table, recording host link, and a database mutex that can be made to time out.
// A device that answers writes is scripted with echoReplies(); what went out is read back with
// sentRequests(), and the traffic records with traces().
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "devtable/RecordNumbers.h"
#include "fakes/FakeNamedMutex.h"
#include "fakes/FakePortWorld.h"
#include "fakes/ScriptedSerialPort.h"
#include "fakes/TestDevice.h"
#include "link/PortContext.h"
#include "platform/Clock.h"
#include "serial/Frame.h"

namespace dravensil::writetest {

inline constexpr std::uint16_t kDev = 3;
inline constexpr std::uint16_t kComPort = 2;
inline const std::string kPortPath = "\\\\.\\COM2";
inline constexpr std::uint32_t kStart = 100;  // startAddress of the test devices

// One request as the device saw it (radio prefix removed).
struct SentRequest {
    std::uint8_t station = 0;
    std::uint8_t function = 0;
    std::uint16_t address = 0;
    std::uint16_t quantityOrValue = 0;  // quantity (15, 16) or value (5, 6)
    std::vector<std::uint8_t> data;     // data bytes of a block request
    bool crcGood = false;               // CRC as the device's crcOrder places it
};

// One traffic record: direction and byte count.
struct Trace {
    bool sent;
    int count;
    bool operator==(const Trace&) const = default;
};

inline void PrintTo(const Trace& trace, std::ostream* os) {
    *os << (trace.sent ? ">>" : "<<") << trace.count;
}

inline DevDataStruct Device(std::int32_t areaKind, std::uint8_t unitSelector = 2,
                            std::uint8_t mode = 1) {
    DevDataStruct record = TestDevice(kPortPath);
    record.areaKind = areaKind;
    record.unitSelector = unitSelector;
    record.startAddress = kStart;
    record.replyTimeout = 200;
    record.count = 10;
    record.mode = mode;
    record.period = 7;
    return record;
}

class WriteFixture : public ::testing::Test, public FakePortWorld {
protected:
    ScriptedSerialPort& line = opener.port(kPortPath);
    PortContext ctx{env, owner, kComPort};
    std::shared_ptr<FakeMutexState> mutex;  // the database mutex of the latest Serve()

    // Puts device kDev into the table and the context, online, with the port open.
    void Serve(const DevDataStruct& record, std::uint8_t crcOrder = 0,
               std::uint16_t frameDelay = 5) {
        table.putDevice(kDev, record);
        ctx.table = table.openPortView("Dravensil", kComPort);
        mutex = std::make_shared<FakeMutexState>();
        ctx.dbMutex = std::make_unique<FakeNamedMutex>(mutex);
        int error = 0;
        ctx.link.port = opener.open(kPortPath, error);
        ASSERT_NE(ctx.link.port, nullptr);
        ctx.devices.reset(0, kDev);
        DevPollState& dev = ctx.devices.add(kDev);
        dev.record = std::make_unique<DevDataStruct>(record);
        dev.crcOrder = crcOrder;
        dev.frameDelay = frameDelay;
        dev.failCount = 0;
        dev.periodCounter = 0;
        ctx.firstDevice = 0;
        ctx.lastDevice = kDev;
        ctx.link.commWindowPresent = true;
        host.addWindow("[Communications data information]......");
    }

    // Device kDev as its dialogues see it, and the data area a read fills.
    DeviceCall Served() { return ctx.call(kDev); }
    DataArea Area() { return DataArea(ctx.table->recordBuffer.data); }

    // Places a write request for bytes start..end with the given data (from byte 0) and mask.
    void Request(std::uint16_t start, std::uint16_t end, const std::vector<std::uint8_t>& data = {},
                 const std::vector<std::uint8_t>& mask = {}) {
        RecordBuffer request{};
        request.rangeStart = start;
        request.rangeEnd = end;
        request.request = 1;
        request.status = 1;
        table.setRecord(writeRequestRecord(kDev), request);
        RecordBuffer values{};
        std::copy(data.begin(), data.end(), values.data);
        table.setRecord(dataRecord(kDev), values);
        RecordBuffer masks{};
        std::copy(mask.begin(), mask.end(), masks.data);
        table.setRecord(writeMaskRecord(kDev), masks);
    }

    // The device answers every request with the 8-byte echo a Modbus slave sends, behind the
    // radio prefix; crcOrder places the reply's CRC.
    void EchoReplies(std::uint8_t crcOrder = 0, std::uint32_t delayMs = 0) {
        line.onWrite([crcOrder, delayMs](
                         const std::vector<std::uint8_t>& written) -> std::optional<ScriptedReply> {
            if (written.size() < 10)
                return std::nullopt;
            return ScriptedReply{EchoOf(written, crcOrder), delayMs, 0};
        });
    }

    static std::vector<std::uint8_t> EchoOf(const std::vector<std::uint8_t>& written,
                                            std::uint8_t crcOrder) {
        // The prefix and the request's first six bytes, then their CRC.
        std::vector<std::uint8_t> reply(written.begin(), written.begin() + 8);
        const std::uint16_t crc = Crc16(reply.data() + 2, 6, crcOrder);
        reply.push_back(static_cast<std::uint8_t>(crc >> 8));
        reply.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        return reply;
    }

    std::vector<SentRequest> SentRequests(std::uint8_t crcOrder = 0) const {
        std::vector<SentRequest> requests;
        for (const auto& w : line.writes()) {
            if (w.size() < 10)
                continue;
            SentRequest r;
            r.station = w[2];
            r.function = w[3];
            r.address = static_cast<std::uint16_t>(w[4] << 8 | w[5]);
            r.quantityOrValue = static_cast<std::uint16_t>(w[6] << 8 | w[7]);
            if ((r.function == 15 || r.function == 16) && w.size() > 9)
                r.data.assign(w.begin() + 9, w.end() - 2);
            const std::uint16_t crc =
                Crc16(w.data() + 2, static_cast<std::uint16_t>(w.size() - 4), crcOrder);
            r.crcGood = w[w.size() - 2] == (crc >> 8) && w[w.size() - 1] == (crc & 0xFF);
            requests.push_back(std::move(r));
        }
        return requests;
    }

    // The frame records sent to the communication-data window, in order.
    std::vector<Trace> Traces() const {
        std::vector<Trace> traces;
        for (const auto& record : host.copyDataWith(kFrameRecordCode)) {
            const std::string text = record.text();
            const auto at = text.find("][", text.find("][") + 2);
            const bool sent = text.compare(at + 2, 2, ">>") == 0;
            traces.push_back({sent, std::stoi(text.substr(at + 6, 4))});
        }
        return traces;
    }
};

}  // namespace dravensil::writetest
