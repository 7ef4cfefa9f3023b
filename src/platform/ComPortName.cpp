/*
 * Takes the port number from a Windows device path such as \\.\COM12. Only a path made of the
 * device prefix, COM in any letter case, and one to three digits with no leading zero and a value
 * of at most 256 gives a number.
 */
#include "platform/ComPortName.h"

namespace dravensil {

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";
constexpr int kMaxPortNumber = 256;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The lowering is ASCII only, which is enough to compare against "COM".
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<int> comPortNumber(std::string_view portPath) {
    if (!portPath.starts_with(kDevicePrefix)) {
        return std::nullopt;
    }
    std::string_view name = portPath.substr(kDevicePrefix.size());
    if (name.size() < 4 || !equalsIgnoringCase(name.substr(0, 3), "COM")) {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(3);
    // The length check above already rejected a bare "COM", so digits holds at least one
    // character; a leading zero rejects COM0 and COM05 alike.
    if (digits.size() > 3 || digits.front() == '0') {
        return std::nullopt;
    }
    int number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        number = number * 10 + (c - '0');
    }
    if (number > kMaxPortNumber) {
        return std::nullopt;
    }
    return number;
}

}  // namespace dravensil
