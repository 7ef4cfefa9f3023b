#include "devtable/WaitDbMutex.h"

namespace dravensil {

bool WaitDbMutex(NamedMutex& handle, bool force, std::uint32_t timeoutMs) {
    switch (handle.wait(timeoutMs)) {
        case WaitResult::Acquired:
        case WaitResult::Abandoned:
            return true;
        case WaitResult::Timeout:
        case WaitResult::Failed:
            break;
    }
    return force;
}

}  // namespace dravensil
