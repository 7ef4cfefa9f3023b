#!/usr/bin/env bash
# Builds the Debian package dravensil_<version>_<arch>.deb: installs what the build needs (only
# missing Debian packages), configures a Release build without the tests in build/package and
# runs CPack there. Usage: scripts/package.sh   (prints the path of the package)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAVENSIL_BUILD_TESTS=OFF
cmake --build build/package
(cd build/package && cpack -G DEB)
ls "$PWD"/build/package/dravensil_*.deb
