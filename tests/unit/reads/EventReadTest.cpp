/*
 * Tests the event read: a count request, a fetch of that many event records, and the forwarding of
 * each record as a fixed-size message to a host window guarded by a named mutex. BuildEventLine
 * turns one record into a GBK text line, which the tests compare after converting it to UTF-8. The
 * fixture puts in its own mutex provider, so a test can make the host mutex absent, and it
 * registers host windows, two of which name the event mutex. ForwardSoeEvents is also tested on
 * its own for how a line is cut to fit its field.
 */
#include "reads/EventRead.h"

#include <gtest/gtest.h>

#include "platform/TextCodec.h"
#include "unit/reads/ReadFixture.h"

namespace dravensil::readtest {
namespace {

// Lays out a record as the tests read it: number at 0-1 and count at 2-3, both big-endian; alarm
// code at 5; year, month, day, hour, minute and second in the odd bytes 7 to 17; value at 18-19.
// All other bytes stay zero.
std::array<std::uint8_t, kSoeRecordSize> Record(std::uint16_t number, std::uint16_t value,
                                                std::uint8_t alarm, std::uint16_t count) {
    std::array<std::uint8_t, kSoeRecordSize> r{};
    r[0] = static_cast<std::uint8_t>(number >> 8);
    r[1] = static_cast<std::uint8_t>(number);
    r[2] = static_cast<std::uint8_t>(count >> 8);
    r[3] = static_cast<std::uint8_t>(count);
    r[5] = alarm;
    r[7] = 21;
    r[9] = 3;
    r[11] = 5;
    r[13] = 14;
    r[15] = 7;
    r[17] = 9;
    r[18] = static_cast<std::uint8_t>(value >> 8);
    r[19] = static_cast<std::uint8_t>(value);
    return r;
}

// Year byte 21 prints as 2021, and number 65535 prints as -1, so the number is read as signed.
// Alarm codes 0 and 3 give two different texts, and 7 gives an empty field. An empty first text
// makes the line start with "|".
TEST(EventLine, FieldsAlarmTextsAndRecordNumber) {
    EXPECT_EQ(gbkToUtf8Lossy(BuildEventLine("ST1", Record(17, 250, 3, 12))),
              "ST1|2021-3-5 14:7:9|250|17|高|12|");
    EXPECT_EQ(gbkToUtf8Lossy(BuildEventLine("ST1", Record(65535, 1, 0, 2))),
              "ST1|2021-3-5 14:7:9|1|-1|恢复|2|");
    EXPECT_EQ(gbkToUtf8Lossy(BuildEventLine("", Record(1, 1, 7, 2))), "|2021-3-5 14:7:9|1|1||2|");
}

// A host event mutex that is always free.
class FreeMutex final : public NamedMutex {
public:
    WaitResult wait(std::uint32_t) override { return WaitResult::Acquired; }
    void release() override {}
};
class EventMutexes final : public MutexProvider {
public:
    // Creating a mutex always fails. Only openExisting, asked for kSoeMutexName while exists is
    // true, yields one.
    std::unique_ptr<NamedMutex> createOrOpen(const std::string&) override { return nullptr; }
    std::unique_ptr<NamedMutex> openExisting(const std::string& name) override {
        if (!exists || name != kSoeMutexName)
            return nullptr;
        return std::make_unique<FreeMutex>();
    }
    std::string lastError() const override { return "no such mutex"; }
    // A test clears this to make the host event mutex unavailable.
    bool exists = true;
};

class EventRead : public ReadFixture {
protected:
    EventMutexes eventMutexes;
    // An environment with eventMutexes as its mutex provider, and a context for the same COM port
    // built on it.
    PortEnv eventEnv{clock, opener, host, table, eventMutexes, ini, registry, folder, files, ""};
    PortContext eventCtx{eventEnv, owner, writetest::kComPort};

    void SetUp() override {
        auto record = writetest::Device(kAreaKeyword);
        // replyTimeout 500 sets the fetch wait, which the silent-fetch test times at three times
        // this value.
        record.replyTimeout = 500;
        table.putDevice(kDev, record);
        eventCtx.table = table.openPortView("Dravensil", writetest::kComPort);
        int error = 0;
        eventCtx.link.port = opener.open(writetest::kPortPath, error);
        eventCtx.devices.reset(0, kDev);
        eventCtx.devices.add(kDev).record = std::make_unique<DevDataStruct>(record);
        eventCtx.dev(kDev).addonInfo = std::make_shared<AddonInfo>(
            *ParseAddonEntry(kAreaKeyword, "MB_DL_READSDMSOE(st1,head)", 0).info);
        // Only the two event windows list kSoeMutexName, and messages go to the first of them,
        // events-1.
        host.addWindow("other", 0, {});
        host.addWindow("events-1", 0, {kSoeMutexName});
        host.addWindow("events-2", 0, {kSoeMutexName});
    }
    DialogueOutcome ReadEvents() {
        return ReadEventRecords(eventCtx.link, eventCtx.call(kDev),
                                DataArea(eventCtx.table->recordBuffer.data), eventMutexes);
    }
    std::vector<std::uint8_t> FetchReply(const std::vector<std::uint8_t>& events) {
        // The fetch reply is station 1, function 0x62, a two-byte big-endian byte count, then the
        // records.
        std::vector<std::uint8_t> reply{1, 0x62, static_cast<std::uint8_t>(events.size() >> 8),
                                        static_cast<std::uint8_t>(events.size())};
        reply.insert(reply.end(), events.begin(), events.end());
        return Framed(reply);
    }
};

// A count of 0 ends the read after the single count request, which asks for one register at
// 0x21FF.
TEST_F(EventRead, CountZeroIsOneExchangeAndSuccess) {
    line.replyNext(Framed({1, 3, 2, 0, 0}));
    const DialogueOutcome outcome = ReadEvents();
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(line.writes().size(), 1u);
    EXPECT_EQ(Unprefixed(line.lastWrite()), Framed({1, 3, 0x21, 0xFF, 0, 1}));
}

TEST_F(EventRead, TwoEventsGoToTheFirstEventWindowAsTwoMessages) {
    const auto a = Record(17, 250, 3, 12);
    const auto b = Record(18, 251, 4, 13);
    std::vector<std::uint8_t> events(a.begin(), a.end());
    events.insert(events.end(), b.begin(), b.end());
    line.replyNext(Framed({1, 3, 2, 0, 2}));
    line.replyNext(FetchReply(events));
    const DialogueOutcome outcome = ReadEvents();
    EXPECT_TRUE(outcome.success);
    // The read stores the event count in data byte 1.
    EXPECT_EQ(eventCtx.table->recordBuffer.data[1], 2);
    const auto messages = host.copyDataWith(kSoeMessageCode);
    ASSERT_EQ(messages.size(), 2u);
    // Each message has kSoeMessageSize bytes and starts with the NUL-terminated header text.
    for (const auto& m : messages) {
        EXPECT_EQ(m.title, "events-1");
        EXPECT_EQ(m.bytes.size(), kSoeMessageSize);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.bytes.data())), "HEAD");
    }
    EXPECT_EQ(messages[0].bytes[91], 0x00);
    EXPECT_EQ(messages[0].bytes[92], 0x12);
    // The line sits at offset 100. The second message carries record b, whose alarm code is 4.
    EXPECT_EQ(gbkToUtf8Lossy(reinterpret_cast<const char*>(messages[1].bytes.data() + 100)),
              "ST1|2021-3-5 14:7:9|251|18|超高|13|");
}

TEST_F(EventRead, EventsWithoutTheHostMutexAreDroppedButTheReadSucceeds) {
    // Without the mutex the events are dropped, but the read still reports success.
    eventMutexes.exists = false;
    const auto a = Record(1, 1, 1, 1);
    line.replyNext(Framed({1, 3, 2, 0, 1}));
    line.replyNext(FetchReply({a.begin(), a.end()}));
    const DialogueOutcome outcome = ReadEvents();
    EXPECT_TRUE(outcome.success);
    EXPECT_TRUE(host.copyDataWith(kSoeMessageCode).empty());
}

TEST_F(EventRead, SilentFetchWaitsThreeReplyTimeoutsAndFails) {
    line.replyNext(Framed({1, 3, 2, 0, 1}));
    line.silenceNext();
    // Timing from here includes the count exchange, which the upper bound leaves room for.
    const auto start = clock.elapsedMs();
    const DialogueOutcome outcome = ReadEvents();
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(eventCtx.table->recordBuffer.data[1], 1);  // the count is kept
    // The fetch polls 1500 / 10 times, 5 ms each, before it gives up.
    EXPECT_GE(clock.elapsedMs() - start, 750u);
    EXPECT_LT(clock.elapsedMs() - start, 850u);
}

TEST_F(EventRead, FaultyRepliesForwardNoEvent) {
    const auto a = Record(1, 1, 1, 1);
    const std::vector<std::uint8_t> events(a.begin(), a.end());
    auto corrupt = [](std::vector<std::uint8_t> reply) {
        // Flipping the last byte breaks the CRC.
        reply.back() ^= 0xFF;
        return reply;
    };
    auto fetch = [&events](std::uint8_t station, std::uint8_t function) {
        // A fetch reply whose station and function are set by the case.
        std::vector<std::uint8_t> reply{station, function, 0, static_cast<std::uint8_t>(32)};
        reply.insert(reply.end(), events.begin(), events.end());
        return Framed(reply);
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> countReply;
        std::vector<std::uint8_t> fetchReply;  // empty: no fetch is sent
    };
    const std::vector<Case> cases = {
        {"count with bad crc", corrupt(Framed({1, 3, 2, 0, 1})), {}},
        {"fetch with bad crc", Framed({1, 3, 2, 0, 1}), corrupt(FetchReply(events))},
        {"fetch from another station", Framed({1, 3, 2, 0, 1}), fetch(2, 0x62)},
        {"fetch with another function", Framed({1, 3, 2, 0, 1}), fetch(1, 0x63)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line.replyNext(c.countReply);
        if (!c.fetchReply.empty())
            line.replyNext(c.fetchReply);
        const auto before = line.writes().size();
        const DialogueOutcome outcome = ReadEvents();
        EXPECT_FALSE(outcome.success);
        // A bad count reply stops the read before any fetch; every other case sends both requests.
        // No case forwards an event.
        EXPECT_EQ(line.writes().size() - before, c.fetchReply.empty() ? 1u : 2u);
        EXPECT_TRUE(host.copyDataWith(kSoeMessageCode).empty());
    }
}

TEST_F(EventRead, LineIsCutAtADoubleByteCharacterOfItsText) {
    // t1 in GBK: "中" is D6 D0. The line (t1, then "|2021-...") keeps a zero in its 100-byte field,
    // so at most 99 bytes stay; a character that would reach beyond them is dropped whole.
    struct Case {
        const char* what;
        std::string t1;
        std::size_t kept;  // bytes of the line in the message
    };
    const std::string han = "\xD6\xD0";
    std::string fifty;
    for (int i = 0; i < 50; ++i)
        fifty += han;
    // "A" plus 49 characters is 99 bytes and fits. Fifty characters are 100 bytes, so the last one
    // is dropped and 98 stay. 48 characters are 96 bytes, and the ASCII "|2021..." fills bytes 97
    // to 99.
    const std::vector<Case> cases = {
        {"99 bytes end on a character", "A" + fifty.substr(0, 98), 99},
        {"the 50th character would take byte 100", fifty, 98},
        {"the cut falls behind t1", fifty.substr(0, 96), 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh window recorder per case, so each case sees only its own message.
        RecordingHostLink windows;
        windows.addWindow("events", 0, {kSoeMutexName});
        std::array<std::uint8_t, 200> texts{};
        // t1 is taken from the start of texts, which is zero after it.
        std::copy(c.t1.begin(), c.t1.end(), texts.begin());
        const auto a = Record(1, 1, 1, 1);
        SoeSinks sinks{eventMutexes, windows, clock};
        ASSERT_EQ(ForwardSoeEvents(sinks, texts, std::vector<std::uint8_t>(a.begin(), a.end())), 0);
        const auto messages = windows.copyDataWith(kSoeMessageCode);
        ASSERT_EQ(messages.size(), 1u);
        const std::uint8_t* sent = messages[0].bytes.data() + kSoeLineAt;
        const std::string full = BuildEventLine(c.t1, a);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent), c.kept), full.substr(0, c.kept));
        // Every byte after the kept ones, up to the end of the line field, must be zero.
        for (std::size_t i = c.kept; i < kSoeLineField; ++i)
            ASSERT_EQ(sent[i], 0) << i;
    }
}

TEST_F(EventRead, LongLinesStayInsideTheirFieldAndPartialRecordsAreNotSent) {
    std::array<std::uint8_t, 200> texts{};
    // A t1 of 100 bytes with no zero among them, longer than the field can hold.
    std::fill(texts.begin(), texts.begin() + 100, 'T');
    const auto a = Record(1, 1, 1, 1);
    std::vector<std::uint8_t> events(a.begin(), a.end());
    events.resize(events.size() + 20, 0xFF);  // a partial second record
    SoeSinks sinks{eventMutexes, host, clock};
    EXPECT_EQ(ForwardSoeEvents(sinks, texts, events), 0);
    const auto messages = host.copyDataWith(kSoeMessageCode);
    // The 20 trailing bytes are not a whole record and give no second message.
    ASSERT_EQ(messages.size(), 1u);
    // Message bytes 100 to 199 are the line field. Its 99th byte is still 'T', and its 100th is
    // the zero it must keep.
    EXPECT_EQ(messages[0].bytes[199], 0);
    EXPECT_EQ(messages[0].bytes[198], 'T');
}

}  // namespace
}  // namespace dravensil::readtest
