#!/usr/bin/env bash
# Builds the Debian package dravensil_<version>_<arch>.deb: installs what the build needs (only
# missing Debian packages), configures a Release build without the tests in build/package with
# Debian's hardening flags and runs CPack there.
# Usage: scripts/package.sh   (prints the path of the package)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
# Debian's build flags, hardening included (dpkg-buildflags: -D_FORTIFY_SOURCE=2,
# -fstack-protector-strong, -Wl,-z,relro and -z,now), as a Debian package build uses them; the
# Release optimisation level comes after them. strip also drops the compilers' .comment notes.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DDRAVENSIL_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" -DCMAKE_STRIP="$PWD/packaging/strip.sh"
cmake --build build/package
(cd build/package && cpack -G DEB)
ls "$PWD"/build/package/dravensil_*.deb
