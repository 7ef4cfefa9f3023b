#!/usr/bin/env bash
# The test command: installs what the build needs (only missing Debian packages), configures,
# builds and runs every test. Usage: scripts/test.sh [preset]   (dev by default; asan, tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-dev}"

bash scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
