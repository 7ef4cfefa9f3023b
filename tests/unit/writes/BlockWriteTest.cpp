#include "writes/BlockWrite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "WriteFixture.h"

namespace dravensil::writetest {
namespace {

using ::testing::ElementsAre;

class BlockWriteTest : public WriteFixture {
protected:
    WriteJob Job(std::uint16_t start, std::uint16_t length) {
        WriteJob job;
        job.range = RequestedRange(start, static_cast<std::uint16_t>(start + length - 1));
        for (std::size_t i = 0; i < job.data.size(); ++i)
            job.data[i] = static_cast<std::uint8_t>(i * 7 + 1);
        return job;
    }
};

TEST_F(BlockWriteTest, LongRegisterRangeGoesOutInChunksOfTwoHundredBytes) {
    Serve(Device(0x4), 0, 20);
    EchoReplies();
    const WriteJob job = Job(0, 450);
    EXPECT_TRUE(WriteBlock(ctx.link, Served(), job));
    const auto sent = SentRequests();
    ASSERT_EQ(sent.size(), 3u);
    const std::uint16_t addresses[] = {kStart, kStart + 100, kStart + 200};
    const std::uint16_t quantities[] = {100, 100, 25};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(sent[k].function, 16);
        EXPECT_EQ(sent[k].address, addresses[k]);
        EXPECT_EQ(sent[k].quantityOrValue, quantities[k]);
        EXPECT_EQ(sent[k].data.size(), 2u * quantities[k]);
        EXPECT_TRUE(
            std::equal(sent[k].data.begin(), sent[k].data.end(), job.data.begin() + 200 * k));
        EXPECT_TRUE(sent[k].crcGood);
    }
    EXPECT_EQ(line.writes()[0][8], 200);  // byte count field
    EXPECT_EQ(line.writes()[2][8], 50);
    EXPECT_EQ(clock.elapsedMs(), 3u * 20);  // one frameDelay after each chunk
}

TEST_F(BlockWriteTest, StopsAtTheFirstChunkNotAcknowledged) {
    Serve(Device(0x4), 0, 20);
    line.onWrite(
        [n = 0](const std::vector<std::uint8_t>& written) mutable -> std::optional<ScriptedReply> {
            if (n++ > 0)
                return std::nullopt;  // only the first chunk is answered
            return ScriptedReply{EchoOf(written, 0), 0, 0};
        });
    EXPECT_FALSE(WriteBlock(ctx.link, Served(), Job(0, 450)));
    const auto sent = SentRequests();
    ASSERT_EQ(sent.size(), 4u);  // chunk 1 once, chunk 2 three times, chunk 3 never
    EXPECT_EQ(sent[3].address, kStart + 100);
    EXPECT_EQ(clock.elapsedMs(), 20u + 3u * (100 + 300));
}

TEST_F(BlockWriteTest, ZeroReplyTimeoutSendsEveryChunkFrameDelayApart) {
    DevDataStruct record = Device(0x4);
    record.replyTimeout = 0;
    Serve(record, 0, 15);
    EXPECT_TRUE(WriteBlock(ctx.link, Served(), Job(0, 450)));
    EXPECT_EQ(SentRequests().size(), 3u);
    EXPECT_EQ(clock.elapsedMs(), 3u * 15);
}

TEST_F(BlockWriteTest, CoilBytesAtAnOffsetWriteEightCoilsEach) {
    Serve(Device(0x1, 1));
    EchoReplies();
    EXPECT_TRUE(WriteBlock(ctx.link, Served(), Job(3, 2)));
    const auto sent = SentRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].function, 15);
    EXPECT_EQ(sent[0].address, kStart + 24);
    EXPECT_EQ(sent[0].quantityOrValue, 16);
    EXPECT_THAT(sent[0].data, ElementsAre(22, 29));
}

TEST_F(BlockWriteTest, SwappedCrcDeviceGetsSwappedRequestCrc) {
    Serve(Device(0x4), 2);
    EchoReplies(2);
    EXPECT_TRUE(WriteBlock(ctx.link, Served(), Job(0, 4)));
    const auto sent = SentRequests(2);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].crcGood);
}

}  // namespace
}  // namespace dravensil::writetest
