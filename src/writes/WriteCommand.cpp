#include "writes/WriteCommand.h"

#include <algorithm>
#include <optional>

#include "devtable/AreaKinds.h"
#include "devtable/RecordNumbers.h"
#include "devtable/RecordRoles.h"
#include "devtable/WaitDbMutex.h"
#include "writes/BlockWrite.h"
#include "writes/SelfTypeWrite.h"
#include "writes/SinglePointWrite.h"
#include "writes/WriteFrames.h"
#include "writes/WriteJob.h"
#include "writes/WriteRange.h"

namespace dravensil {

namespace {

// How the intake ended.
enum class Intake {
    NotTaken,  // nothing to write: the table is left as it was, no outcome follows
    Unloaded,  // the table did not give the values or keep the acknowledgement: nothing is
               // acknowledged or sent, the request stays, and a failed write follows
    Refused,   // taken and acknowledged, but the range cannot be sent: a failed write follows
    Taken,     // taken and acknowledged: the request form sends it
};

using WriteFn = bool (*)(PortLink& link, DeviceCall device, const WriteJob& job);

// The request form of an area kind; nullptr for a kind that is not written.
WriteFn FormFor(std::int32_t areaKind, bool singleCoilMode) {
    if (singleCoilMode && IsPackedCoilArea(areaKind))
        return WriteSingleCoils;
    const AreaKind* row = FindAreaKind(areaKind);
    if (row == nullptr)
        return nullptr;
    switch (row->write) {
        case WriteForm::Block:
            return WriteBlock;
        case WriteForm::CoilPerByte:
            return WriteCoilPerByte;
        case WriteForm::SingleRegisters:
            return WriteSingleRegisters;
        case WriteForm::SelfDefinedWrite:
            return WriteSelfType;
        case WriteForm::NotWritten:
            return nullptr;
    }
    return nullptr;
}

// Takes the command's range from the write request record (modes 1 and 3) or from the whole
// area (other modes). A range that does not fit the data area is refused rather than clipped:
// a write of part of what the host asked for would be reported as a good write.
Intake TakeRange(DevTable& table, DeviceCall device, WriteJob& job, WriteFlags& flags) {
    const std::uint16_t d = device.number;
    const DevDataStruct& record = device.record;
    if (record.mode == 1 || record.mode == 3) {
        table.GetDevData(writeRequestRecord(d));
        if (table.recordBuffer.request == 0)
            return Intake::NotTaken;
        flags.requestSeen = true;
        // The table's store gate asks the same question: a request not taken here holds none of
        // the device's values back.
        if (!RequestCanBeTaken(table.recordBuffer))
            return Intake::NotTaken;
        job.range = RequestedRange(table.recordBuffer.rangeStart, table.recordBuffer.rangeEnd);
        return RangeInsideDataArea(job.range, record.areaKind) ? Intake::Taken : Intake::Refused;
    }
    // Write-only device: the request record is loaded only so that its acknowledgement stores
    // the record itself and not whatever the buffer held last.
    table.GetDevData(writeRequestRecord(d));
    const std::optional<std::uint32_t> length = WholeAreaLength(record.count, record.unitSelector);
    if (length && *length == 0)
        return Intake::NotTaken;
    if (!length || *length > kDataAreaSize)
        return Intake::Refused;
    job.range = {0, static_cast<std::uint16_t>(*length - 1), static_cast<std::uint16_t>(*length)};
    return RangeInsideDataArea(job.range, record.areaKind) ? Intake::Taken : Intake::Refused;
}

// Steps made in one hold of the database mutex: range, write mask, data load, acknowledgement.
// The values are loaded before the request is acknowledged: a load that fails (the table busy
// past its wait, a damaged record) acknowledges nothing, so no zeros go out as a good write and
// the request stays for a later command.
Intake TakeUnderMutex(DevTable& table, DeviceCall device, WriteJob& job, WriteFlags& flags) {
    const std::uint16_t d = device.number;
    const DevDataStruct& record = device.record;
    const Intake intake = TakeRange(table, device, job, flags);
    if (intake == Intake::NotTaken)
        return intake;
    // The mask and data records pass through the shared buffer; the request record is put back
    // so that the acknowledgement stores it unchanged but for the status byte.
    const RecordBuffer requestRecord = table.recordBuffer;
    if (intake == Intake::Taken && NeedsWriteMask(record.areaKind, record.mode, job.range)) {
        if (table.GetDevData(writeMaskRecord(d)) != 1)
            return Intake::Unloaded;
        std::copy(std::begin(table.recordBuffer.data), std::end(table.recordBuffer.data),
                  job.mask.begin());
        job.singleCoilMode = SingleCoilModeFromMask(job.mask, job.range);
    }
    if (table.GetDevData(dataRecord(d)) != 1)
        return Intake::Unloaded;
    const RecordBuffer dataRecordLoaded = table.recordBuffer;
    std::copy(std::begin(dataRecordLoaded.data), std::end(dataRecordLoaded.data), job.data.begin());
    table.recordBuffer = requestRecord;
    table.recordBuffer.status = 0;
    const bool acknowledged = table.SetDevData(writeRequestRecord(d)) == 1;
    // The buffer ends as the intake always left it: holding the data record.
    table.recordBuffer = dataRecordLoaded;
    return acknowledged ? intake : Intake::Unloaded;
}

}  // namespace

WriteFlags WriteCommand(PortLink& link, DeviceCall device, DevTable& table, NamedMutex& dbMutex) {
    const DevDataStruct& record = device.record;
    if (record.enabled == 0 || device.state.failCount != 0 || record.mode == 0)
        return {};
    WriteJob job;
    WriteFlags flags;
    Intake intake = Intake::NotTaken;
    if (const DbMutexHold hold{dbMutex, false})
        intake = TakeUnderMutex(table, device, job, flags);
    if (intake == Intake::NotTaken)
        return flags;

    flags.writeTaken = true;
    if (intake == Intake::Taken) {
        AlignRange(job.range, record.unitSelector);
        if (!RangeInsideDataArea(job.range, record.areaKind))
            intake = Intake::Refused;
    }
    if (intake != Intake::Taken || !link.port)
        return flags;
    if (const WriteFn form = FormFor(record.areaKind, job.singleCoilMode))
        flags.writeAcked = form(link, device, job);
    return flags;
}

}  // namespace dravensil
