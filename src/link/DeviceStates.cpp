/*
 * Keeps poll states in a deque and maps device numbers first..last to them through a slot vector
 * holding a 1-based entry index, so find is a range check and one lookup.
 */
#include "link/DeviceStates.h"

#include <cstddef>
#include <utility>

namespace dravensil {

void DeviceStates::reset(std::uint16_t first, std::uint16_t last) {
    clear();
    first_ = first;
    // When last is below first no slot is made, so find always returns nullptr and add throws.
    if (last >= first)
        slots_.assign(static_cast<std::size_t>(last - first) + 1, 0);
}

void DeviceStates::clear() {
    entries_.clear();
    slots_.clear();
    slots_.shrink_to_fit();
    first_ = 0;
}

DevPollState& DeviceStates::add(std::uint16_t d) {
    if (DevPollState* state = find(d))
        return *state;
    entries_.push_back(Entry{d, {}});
    // slots_.at throws std::out_of_range for a number outside the range given to reset; the slot
    // stores the new entry's index plus one, so the first entry gets 1.
    slots_.at(static_cast<std::size_t>(d - first_)) = static_cast<std::uint16_t>(entries_.size());
    return entries_.back().state;
}

DevPollState* DeviceStates::find(std::uint16_t d) {
    return const_cast<DevPollState*>(std::as_const(*this).find(d));
}

const DevPollState* DeviceStates::find(std::uint16_t d) const {
    if (d < first_ || static_cast<std::size_t>(d - first_) >= slots_.size())
        return nullptr;
    const std::uint16_t slot = slots_[static_cast<std::size_t>(d - first_)];
    return slot == 0 ? nullptr : &entries_[slot - 1u].state;
}

}  // namespace dravensil
