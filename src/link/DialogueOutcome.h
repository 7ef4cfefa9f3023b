#pragma once
// What a read gives back to the poll cycle, which turns it into the device's bookkeeping.
#include <optional>
#include <string>
#include <utility>

namespace dravensil {

inline constexpr const char* kCommunicationOk = "Communication.Ok";

struct DialogueOutcome {
    bool success = false;               // the read ended well and its data are placed
    std::optional<std::string> prompt;  // its text; none leaves the text of the read before
};

inline DialogueOutcome Failed(std::string prompt) {
    return {false, std::move(prompt)};
}

inline DialogueOutcome CommunicationOk() {
    return {true, kCommunicationOk};
}

}  // namespace dravensil
