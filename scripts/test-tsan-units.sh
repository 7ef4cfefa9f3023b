#!/usr/bin/env bash
# The unit tests once more under ThreadSanitizer: the thread pool, the window logic's post
# queue, the named mutexes, the shared GBK converters, the shared table connection and the port
# threads under virtual time. Builds only the unit test programs of the tsan preset (build/tsan),
# so that every CI run can afford it; the whole tsan suite is `scripts/test.sh tsan`.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset tsan
cmake --build --preset tsan --target unit_platform unit_devtable unit_serial unit_config \
    unit_poll unit_reads unit_writes unit_app unit_app_qt unit_tools
ctest --preset tsan -L unit
