/*
 * Tallies each port device's line traffic into rows the table stores. The link's requestSent and
 * replyRead mark a device's pending exchange, and the poll cycle's readDone or writeDone then
 * moves the unclassified requests into the row's counters, sorting a failed read by its prompt
 * text through ClassifyFailure. Rows and exchanges sit in parallel vectors reached by a slot table
 * indexed by device number. storeDue and storeTried pace the stores and keep changed set until one
 * succeeds.
 */
#include "link/LineStats.h"

namespace dravensil {
namespace {

// Least time between two store attempts, counted from the last attempt whether or not it stored.
inline constexpr std::uint64_t kStorePeriodMs = 1000;

// These prompts are matched in full; the header and length texts are matched as prefixes only.
inline constexpr std::string_view kNoResponse = "No.response";
inline constexpr std::string_view kCrcError = "CRC.Check.error";
inline constexpr std::string_view kHeaderError = "Data.Header.error.";
inline constexpr std::string_view kLengthErrors[] = {"Receive.timeout.length(", "Receive.length("};

// "Data.Header.error.[SS][FF][CC]<>[ss][ff][ee]": received station, function code and byte
// count, then the expected ones; the offsets of the two hex digits of each.
inline constexpr std::size_t kGotStation = 19;
inline constexpr std::size_t kGotFunction = 23;
inline constexpr std::size_t kGotThird = 27;
inline constexpr std::size_t kWantStation = 33;
inline constexpr std::size_t kWantFunction = 37;
inline constexpr std::uint8_t kExceptionFlag = 0x80;

// Reads the two hex digits at text[at] and text[at+1] into a byte; nullopt when the text is too
// short or either digit is not 0-9 or A-F, so lowercase digits do not count.
std::optional<std::uint8_t> hexByteAt(std::string_view text, std::size_t at) {
    if (at + 2 > text.size())
        return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + 2; ++i) {
        const char c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return static_cast<std::uint8_t>(value);
}

// The exception code of a header error that shows an exception reply of the expected station
// to the expected function.
std::optional<std::uint8_t> exceptionCode(std::string_view prompt) {
    const auto gotStation = hexByteAt(prompt, kGotStation);
    const auto gotFunction = hexByteAt(prompt, kGotFunction);
    const auto code = hexByteAt(prompt, kGotThird);
    const auto wantStation = hexByteAt(prompt, kWantStation);
    const auto wantFunction = hexByteAt(prompt, kWantFunction);
    // A missing or malformed field means the text is not of the expected shape, and the caller
    // counts it as a plain header error.
    if (!gotStation || !gotFunction || !code || !wantStation || !wantFunction)
        return std::nullopt;
    // Example: got station 01, function 83, third byte 02 against expected station 01, function
    // 03: 03 | 80 is 83, so the reply is an exception with code 02.
    if (*gotStation != *wantStation || *gotFunction != (*wantFunction | kExceptionFlag))
        return std::nullopt;
    return code;
}

}  // namespace

FailureClass ClassifyFailure(std::string_view prompt, bool replied) {
    // Checked first: with no reply byte after the last request the read counts as no response,
    // whatever its prompt says.
    if (!replied || prompt == kNoResponse)
        return {RequestFailure::NoResponse};
    if (prompt == kCrcError)
        return {RequestFailure::Crc};
    if (prompt.starts_with(kHeaderError)) {
        if (const auto code = exceptionCode(prompt))
            return {RequestFailure::Exception, *code};
        return {RequestFailure::HeaderOrLength};
    }
    // Reached only when the prompt is not a header error; either length text as a prefix counts
    // with the header errors.
    for (const std::string_view start : kLengthErrors)
        if (prompt.starts_with(start))
            return {RequestFailure::HeaderOrLength};
    return {RequestFailure::Other};
}

// Example: the first call for device 7 grows slots_ to 8 entries, appends row 0 and its exchange
// and stores 1 in slots_[7]; later calls return 0 without growing.
std::size_t LineStatsBook::slot(std::uint16_t d) {
    if (d < slots_.size() && slots_[d] != 0)
        return slots_[d] - 1u;
    if (d >= slots_.size())
        slots_.resize(static_cast<std::size_t>(d) + 1, 0);
    LineStatsRow row;
    row.device = d;
    row.port = port_;
    rows_.push_back(row);
    exchanges_.emplace_back();
    slots_[d] = static_cast<std::uint16_t>(rows_.size());
    return rows_.size() - 1;
}

void LineStatsBook::requestSent(std::uint16_t d, std::uint64_t monotonicMs) {
    Exchange& exchange = exchanges_[slot(d)];
    // Each request sent since the last readDone or writeDone waits here to be classified; clearing
    // replied keeps a reply to an earlier request from being timed against this one.
    ++exchange.unclassified;
    exchange.sentMs = monotonicMs;
    exchange.replied = false;
}

void LineStatsBook::replyRead(std::uint16_t d, std::uint64_t monotonicMs) {
    Exchange& exchange = exchanges_[slot(d)];
    exchange.replied = true;
    exchange.replyMs = monotonicMs;
}

void LineStatsBook::timeReply(LineStatsRow& row, const Exchange& exchange) {
    // No reply, or a reply time before the send time, leaves the row untimed; the second test
    // keeps the unsigned subtraction from wrapping.
    if (!exchange.replied || exchange.replyMs < exchange.sentMs)
        return;
    row.rttLastMs = static_cast<std::uint32_t>(exchange.replyMs - exchange.sentMs);
    row.rttTotalMs += row.rttLastMs;
    ++row.rttSamples;
}

void LineStatsBook::readDone(std::uint16_t d, bool success, std::string_view prompt,
                             std::int64_t unixMs) {
    const std::size_t i = slot(d);
    LineStatsRow& row = rows_[i];
    Exchange& exchange = exchanges_[i];
    // The pending count is taken and cleared at once, so no request is classified twice.
    const std::uint32_t sent = exchange.unclassified;
    exchange.unclassified = 0;
    // A good read means every pending request was answered well; the timing recorded is that of
    // the last exchange.
    if (success) {
        row.requests += sent;
        row.goodReplies += sent;
        row.lastGoodReadMs = unixMs;
        timeReply(row, exchange);
        changed_ = true;
        return;
    }
    // A read that failed before any request went out (a setting it refuses) is no line event.
    if (sent == 0)
        return;
    // Only the last request failed: with 3 sent, requests grows by 3, goodReplies by 2 and one
    // failure counter by 1.
    row.requests += sent;
    row.goodReplies += sent - 1;
    const FailureClass failure = ClassifyFailure(prompt, exchange.replied);
    switch (failure.kind) {
        case RequestFailure::NoResponse:
            ++row.noResponse;
            break;
        case RequestFailure::Crc:
            ++row.crcErrors;
            break;
        case RequestFailure::HeaderOrLength:
            ++row.headerErrors;
            break;
        case RequestFailure::Exception:
            ++row.exceptionReplies;
            ++row.exceptionsByCode[failure.exceptionCode];
            break;
        case RequestFailure::Other:
            ++row.otherFailures;
            break;
    }
    changed_ = true;
}

void LineStatsBook::writeDone(std::uint16_t d, bool taken, bool acked) {
    const std::size_t i = slot(d);
    // Cleared even when the write was not taken, so its requests never join a later read's tally;
    // a write's requests are not added to requests or goodReplies.
    exchanges_[i].unclassified = 0;
    if (!taken)
        return;
    LineStatsRow& row = rows_[i];
    ++row.writeAttempts;
    if (acked)
        timeReply(row, exchanges_[i]);
    else
        ++row.writeFailures;
    changed_ = true;
}

void LineStatsBook::wentOffline(std::uint16_t d, std::int64_t unixMs) {
    rows_[slot(d)].lastOfflineMs = unixMs;
    changed_ = true;
}

bool LineStatsBook::storeDue(std::uint64_t monotonicMs) const {
    // No store yet means due at once; after one tried at 5000 ms, the next is due from 6000 ms.
    return !lastStoreMs_ || monotonicMs - *lastStoreMs_ >= kStorePeriodMs;
}

void LineStatsBook::storeTried(std::uint64_t monotonicMs, bool stored) {
    lastStoreMs_ = monotonicMs;
    // A failed store keeps changed_ set, so the same rows are offered again at the next due time.
    if (stored)
        changed_ = false;
}

}  // namespace dravensil
