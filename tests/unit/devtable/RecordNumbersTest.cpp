/*
 * Checks the mapping from a device number to each of its seven record numbers, and the inverse
 * lookups that name a record's device. For devices below 1000 each kind is a base plus the device
 * number. From 1000 on, five kinds move 10000 higher, while the good and failed write results keep
 * one base for every device. The summary cases check that byte d of the summary record flags
 * device d and that byte 0 stays set while any flagged device remains.
 */
#include "devtable/RecordNumbers.h"

#include <gtest/gtest.h>

#include <map>

#include "devtable/RecordRoles.h"

namespace dravensil {
namespace {

struct NumberCase {
    std::uint16_t device;
    std::uint16_t data, request, mask, period, status, good, failed;
};

// Example: device 1005 has data record 11005 and write request 12005, but its good write result is
// 20005 in the same bank as device 5.
TEST(RecordNumbers, SwitchBankFromDeviceThousandExceptWriteResults) {
    const NumberCase cases[] = {
        {0, 0, 1000, 3000, 5000, 6000, 20000, 22000},
        {5, 5, 1005, 3005, 5005, 6005, 20005, 22005},
        {999, 999, 1999, 3999, 5999, 6999, 20999, 22999},
        {1000, 11000, 12000, 14000, 16000, 17000, 21000, 23000},
        {1999, 11999, 12999, 14999, 16999, 17999, 21999, 23999},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(dataRecord(c.device), c.data);
        EXPECT_EQ(writeRequestRecord(c.device), c.request);
        EXPECT_EQ(writeMaskRecord(c.device), c.mask);
        EXPECT_EQ(periodRecord(c.device), c.period);
        EXPECT_EQ(writeStatusRecord(c.device), c.status);
        EXPECT_EQ(writeResultGoodRecord(c.device), c.good);
        EXPECT_EQ(writeResultFailedRecord(c.device), c.failed);
    }
}

// emplace returns fresh false when another device already owns the number; the map keeps the first
// owner for the message.
TEST(RecordNumbers, NoTwoRecordsShareANumberForDevicesOneTo1999) {
    std::map<std::uint16_t, std::uint16_t> owner;
    for (std::uint16_t d = 1; d < 2000; ++d) {
        for (std::uint16_t n :
             {dataRecord(d), writeRequestRecord(d), writeMaskRecord(d), periodRecord(d),
              writeStatusRecord(d), writeResultGoodRecord(d), writeResultFailedRecord(d)}) {
            const auto [it, fresh] = owner.emplace(n, d);
            EXPECT_TRUE(fresh) << "record " << n << " of device " << d << " is also device "
                               << it->second << "'s";
        }
    }
    // None of the shared records may collide with a record of devices 1 to 1999.
    for (std::uint16_t shared : {kOnDemandRecord, kWriteSummaryRecord, kOnDemandSwitchRecord})
        EXPECT_EQ(owner.count(shared), 0u) << shared;
}

TEST(RecordRoles, DeviceRecordsNameTheirDeviceFromOneTo1999) {
    for (std::uint16_t d = kFirstDeviceNumber; d <= kLastDeviceNumber; ++d) {
        EXPECT_EQ(dataRecordDevice(dataRecord(d)), d);
        EXPECT_EQ(writeRequestDevice(writeRequestRecord(d)), d);
        EXPECT_EQ(storeGateDevice(writeResultGoodRecord(d)), d);
        // Each inverse accepts only its own kind of record, so a device's other records give
        // nullopt.
        EXPECT_EQ(writeRequestDevice(dataRecord(d)), std::nullopt) << d;
        EXPECT_EQ(dataRecordDevice(writeRequestRecord(d)), std::nullopt) << d;
        EXPECT_EQ(writeRequestDevice(writeMaskRecord(d)), std::nullopt) << d;
        EXPECT_EQ(storeGateDevice(writeResultFailedRecord(d)), std::nullopt) << d;
    }
    // Device 0's records are the shared records or nobody's.
    for (std::uint16_t n : {kOnDemandRecord, kWriteSummaryRecord, kOnDemandSwitchRecord,
                            writeRequestRecord(0), writeResultGoodRecord(0)}) {
        EXPECT_EQ(dataRecordDevice(n), std::nullopt) << n;
        EXPECT_EQ(writeRequestDevice(n), std::nullopt) << n;
        EXPECT_EQ(storeGateDevice(n), std::nullopt) << n;
    }
    // 12000 is device 1000's write request record, so it names no data record's device. 22000 is
    // device 0's failed write result.
    EXPECT_EQ(dataRecordDevice(12000), std::nullopt);
    EXPECT_EQ(writeRequestDevice(13000), std::nullopt);
    EXPECT_EQ(storeGateDevice(22000), std::nullopt);
}

TEST(RecordRoles, SummaryByteZeroStaysWhileAnotherDevicesByteIsSet) {
    RecordBuffer summary{};
    // Device 1000 still has its own summary byte, since 1000 is below kDataAreaSize.
    flagSummary(summary, 3);
    flagSummary(summary, 1000);
    EXPECT_EQ(summary.data[0], 1);
    EXPECT_EQ(summary.data[3], 1);
    EXPECT_EQ(summary.data[1000], 1);

    clearSummaryFlag(summary, 3);
    EXPECT_EQ(summary.data[3], 0);
    // Byte 0 is cleared only when no other device's byte remains set.
    EXPECT_EQ(summary.data[0], 1) << "device 1000 still waits";

    clearSummaryFlag(summary, 1000);
    EXPECT_EQ(summary.data[0], 0);
}

TEST(RecordRoles, DevicesBeyondTheSummaryFlagOnlyByteZero) {
    RecordBuffer summary{};
    // Device 1500 has no byte of its own, so only byte 0 is set, as the loop over the other bytes
    // checks.
    flagSummary(summary, 1500);
    EXPECT_EQ(summary.data[0], 1);
    for (std::size_t j = 1; j < kDataAreaSize; ++j)
        ASSERT_EQ(summary.data[j], 0) << j;
    clearSummaryFlag(summary, 1500);
    EXPECT_EQ(summary.data[0], 0);
}

}  // namespace
}  // namespace dravensil
