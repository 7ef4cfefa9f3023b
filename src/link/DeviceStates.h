#pragma once
// The poll states of a port's devices, by device number. Only the devices the port serves have
// one: a driver's device range may span a thousand devices of other ports, and a state for each
// in every port thread would cost far more memory than the port's own few.
#include <cstdint>
#include <deque>
#include <vector>

#include "link/DevPollState.h"

namespace dravensil {

class DeviceStates {
public:
    struct Entry {
        std::uint16_t number = 0;
        DevPollState state;
    };

    // Forgets every state and takes device numbers first..last from now on.
    void reset(std::uint16_t first, std::uint16_t last);
    // Forgets every state.
    void clear();

    // A new, default state for device d of the range, or its state when it has one already.
    DevPollState& add(std::uint16_t d);
    // Device d's state; nullptr when it has none (outside the range, or never added).
    DevPollState* find(std::uint16_t d);
    const DevPollState* find(std::uint16_t d) const;
    // Device d's state, which must have been added.
    DevPollState& at(std::uint16_t d) { return *find(d); }
    // Whether device d has a state and is served.
    bool served(std::uint16_t d) const {
        const DevPollState* state = find(d);
        return state && state->served();
    }

    // Every state, in the order of the device numbers added (set-up adds them rising).
    std::deque<Entry>::iterator begin() { return entries_.begin(); }
    std::deque<Entry>::iterator end() { return entries_.end(); }

private:
    std::uint16_t first_ = 0;
    std::vector<std::uint16_t> slots_;  // by number - first: index + 1 into entries_, 0 = none
    std::deque<Entry> entries_;         // a deque keeps every state where it is as more come
};

}  // namespace dravensil
