/*
 * Turns a device's add-on entry text into the 202-byte AddonInfo buffer. ParseAddonEntry looks up
 * the kind's row and hands the value to the parser for its read form: address list, hex request or
 * keyword. Each parser starts from a zeroed buffer, so bytes it does not write stay 0, and it
 * reports whether the device is served. ReadAddonEntry fetches the text that ParseAddonEntry
 * receives.
 */
#include "config/AddonInfo.h"

#include <cstdio>
#include <cstring>

#include "platform/TextCodec.h"

namespace dravensil {
namespace {

// Writes v big-endian at buffer bytes at and at + 1, so 0x1234 puts 0x12 and then 0x34.
void putU16(AddonInfo& info, std::size_t at, std::uint16_t v) {
    addonByte(info, at) = static_cast<std::uint8_t>(v >> 8);
    addonByte(info, at + 1) = static_cast<std::uint8_t>(v & 0xFF);
}

// Zeroes every byte, padding included, so unwritten payload bytes and the padding after the event
// texts read as 0.
AddonInfo emptyInfo() {
    AddonInfo info;
    std::memset(&info, 0, sizeof info);
    return info;
}

// The text before the first `mark` when it stands at an index above 0 (and, with a limit, at
// most that far in); `rest` becomes what follows it.
bool splitAt(std::string_view text, char mark, std::string_view& item, std::string_view& rest,
             std::size_t maxIndex = std::string_view::npos) {
    // A mark at index 0 is refused as well as a missing one, so an empty item never splits off;
    // for "12;" item is "12" and rest is empty.
    const std::size_t at = text.find(mark);
    if (at == std::string_view::npos || at == 0 || at > maxIndex)
        return false;
    item = text.substr(0, at);
    rest = text.substr(at + 1);
    return true;
}

AddonParse parseAddressList(std::string_view value, std::uint16_t addressBase) {
    std::string_view item;
    std::string_view rest;
    // A value with no ';' after its first character yields no buffer at all, not a disabled one.
    if (value.empty() || !splitAt(value, ';', item, rest))
        return {};
    AddonInfo info = emptyInfo();
    std::size_t length = 0;
    auto append = [&](std::int64_t address) {
        auto a = static_cast<std::uint16_t>(address);
        // With addressBase 1, address 1 becomes 0, while 0 stays 0 instead of wrapping to 0xFFFF.
        if (addressBase == 1 && a != 0)
            --a;
        putU16(info, 2 + length, a);
        length += 2;
    };
    // Restarts from the whole value, because the test split above only proved that one item
    // exists.
    rest = value;
    // Only items ended by ';' are read, so in "5;7" the 7 is dropped. Length grows by two bytes
    // per address and stops at 200, which is 100 addresses.
    while (length < kAddonPayloadSize && splitAt(rest, ';', item, rest)) {
        std::string_view first;
        std::string_view last;
        // A range such as "3-5" appends 3, 4 and 5; a range whose last value is below its first
        // appends nothing.
        if (splitAt(item, '-', first, last)) {
            const std::int64_t b = textToInt(last);
            for (std::int64_t a = textToInt(first); a <= b && length < kAddonPayloadSize; ++a) {
                append(a);
            }
        } else {
            append(textToInt(item));
        }
    }
    info.head1 = static_cast<std::uint8_t>(length);
    // The buffer is kept even when no address went in, but the device is served only with at least
    // one address.
    return {info, length > 0};
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;  // any other character counts as the digit 0
}

AddonParse parseHexRequest(std::string_view value) {
    if (value.empty())
        return {};
    AddonInfo info = emptyInfo();
    const std::string upper = upperGbk(value);
    std::size_t count = 0;
    int high = -1;
    for (char c : upper) {
        // Spaces only separate digits for reading, so "0A 1b" and "0A1B" give the same two bytes,
        // 0x0A and 0x1B.
        if (c == ' ')
            continue;
        const int digit = hexDigit(c);
        // Digits pair up as high then low nibble; an odd last digit has no partner and is dropped.
        if (high < 0) {
            high = digit;
            continue;
        }
        // A request longer than the buffer would go out cut, a frame the device cannot
        // understand: the device is not served instead.
        if (count == kAddonPayloadSize)
            return {info, false};
        info.payload[count++] = static_cast<std::uint8_t>(high << 4 | digit);
        high = -1;
    }
    // head1 holds the byte count, at most 200.
    info.head1 = static_cast<std::uint8_t>(count);
    return {info, true};
}

constexpr std::string_view kRegisterTable = "MB_READRTABLE_JINTING(";
constexpr std::string_view kBlockRead = "MB_M9REGISTER_GAOXINDONGFANG(";
constexpr std::string_view kEventRecords = "MB_DL_READSDMSOE(";
constexpr std::string_view kSetClock = "MB_MTNSX_SETCLOCK()";
constexpr std::size_t kEventKeywordMinLength = 20;

AddonParse parseKeyword(std::string_view value) {
    if (value.empty())
        return {};
    AddonInfo info = emptyInfo();
    const std::string upperValue = upperGbk(value);
    const std::string_view text = trimBlanks(upperValue);
    auto select = [&](KeywordSelector s) { info.head0 = static_cast<std::uint8_t>(s); };

    // Each keyword is matched as a prefix of the uppercased, trimmed value, and the first match
    // decides. A value matching none gives a disabled buffer with selector 0.
    if (text.starts_with(kRegisterTable)) {
        select(KeywordSelector::RegisterTable);
        std::string_view params = text.substr(kRegisterTable.size());
        std::string_view head;
        std::string_view afterFirst;
        std::string_view afterSecond;
        // A comma after the first parameter is required before a and b are read.
        if (!splitAt(params, ',', head, afterFirst))
            return {info, false};
        const auto a = static_cast<std::uint16_t>(textToInt(params));
        const auto b = static_cast<std::uint16_t>(textToInt(afterFirst));
        // A table holds at most 126 registers: a=10 and b=20 store a count of 11, while b = a +
        // 126 is refused.
        if (b < a || b - a > 125)
            return {info, false};
        if (!splitAt(afterFirst, ',', head, afterSecond))
            return {info, false};
        const auto c = static_cast<std::uint16_t>(textToInt(afterSecond));
        putU16(info, kTableFirstAt, a);
        putU16(info, kTableLastAt, b);
        addonByte(info, kTableCountAt) = static_cast<std::uint8_t>(b - a + 1);
        putU16(info, kTableSelectorAt, c);
        return {info, true};
    }
    if (text.starts_with(kBlockRead)) {
        select(KeywordSelector::BlockRead);
        addonByte(info, kBlockSelectorAt) =
            static_cast<std::uint8_t>(textToInt(text.substr(kBlockRead.size())));
        return {info, true};
    }
    // A value of 20 characters or fewer is refused. The shortest accepted value is 21 characters:
    // the 17-character prefix, one character each for t1 and t2, and the ',' and ')'.
    if (text.size() > kEventKeywordMinLength && text.starts_with(kEventRecords)) {
        select(KeywordSelector::EventRecords);
        std::string_view t1;
        std::string_view afterComma;
        std::string_view t2;
        std::string_view tail;
        // Each text must be non-empty and its delimiter must stand at index 100 or lower, so t1
        // fits bytes 2..101 and t2 fits bytes 102..201; anything after ')' is ignored.
        if (!splitAt(text.substr(kEventRecords.size()), ',', t1, afterComma, kEventTextMax) ||
            !splitAt(afterComma, ')', t2, tail, kEventTextMax)) {
            return {info, false};
        }
        std::memcpy(&addonByte(info, kEventText1At), t1.data(), t1.size());
        std::memcpy(&addonByte(info, kEventText2At), t2.data(), t2.size());
        return {info, true};
    }
    // The whole "MB_MTNSX_SETCLOCK()" must lead the value; this dialogue stores no parameters.
    if (text.starts_with(kSetClock)) {
        select(KeywordSelector::SetClock);
        return {info, true};
    }
    return {info, false};
}

}  // namespace

AddonParse ParseAddonEntry(std::int32_t areaKind, std::string_view value,
                           std::uint16_t addressBase) {
    // Unknown kinds, and kinds configured by the record or the type file, give an empty outcome:
    // no buffer and not served.
    const AreaKind* row = FindAreaKind(areaKind);
    if (row == nullptr || row->config != KindConfig::AddonEntry)
        return {};
    switch (row->read) {
        case ReadForm::AddressList:
            return parseAddressList(value, addressBase);
        case ReadForm::RawFrame:
            return parseHexRequest(value);
        case ReadForm::Keyword:
            return parseKeyword(value);
        case ReadForm::Standard:
        case ReadForm::SelfDefined:
            return {};
    }
    // Reached only by a ReadForm value outside the listed enumerators.
    return {};
}

std::string ReadAddonEntry(IniStore& ini, const std::string& reportPath, std::uint16_t device) {
    char key[16];
    // Keys count devices from 1 with at least four digits: device 0 reads "D0001" and device 41
    // reads "D0042".
    std::snprintf(key, sizeof key, "D%.4i", device + 1);
    // A missing key reads as the empty default, which every add-on parser turns into an empty
    // outcome.
    return std::string(
        trimBlanks(ini.read(reportPath + "system.ini", "DevnoAddonInfo", key, "", kAddonValueMax)));
}

}  // namespace dravensil
