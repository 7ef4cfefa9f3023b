/*
 * Reports only where a failure streak begins and ends: failed prints on standard error at the
 * first failure, and stored prints at the first success after it.
 */
#include "devtable/StoreFailureStreak.h"

#include <cstdio>

namespace dravensil {

void StoreFailureStreak::failed(const std::string& table, const std::string& why) {
    // Already failing, so stay silent until stored clears the flag.
    if (failing_)
        return;
    failing_ = true;
    std::fprintf(stderr,
                 "dravensil: device table %s: %s; values do not reach the host (reported again "
                 "only after a store succeeds)\n",
                 table.c_str(), why.c_str());
}

void StoreFailureStreak::stored(const std::string& table) {
    if (!failing_)
        return;
    failing_ = false;
    std::fprintf(stderr, "dravensil: device table %s: stores succeed again\n", table.c_str());
}

}  // namespace dravensil
