#!/usr/bin/env bash
# The Windows build and its tests: cross-builds the core, the Windows programs and the tests
# with MinGW-w64 and runs the tests under Wine, on a virtual X display of its own unless DISPLAY
# names one. Installs what it needs from Debian's packages (only those missing); SQLite comes
# from Debian's sqlite3 source package and GoogleTest from Debian's googletest sources, both
# built here for Windows and kept in build/windows-deps, so a second run builds neither again.
# The test that both systems read one table file also needs the Linux dravensil-table, and the
# end-to-end run of dravensil.exe against the simulated field (scripts/test-windows-plant.sh,
# after the tests) the Linux fieldsim (build/dev, both built here when missing).
# Usage: scripts/test-windows.sh [ctest arguments...]   e.g. -R Win32
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deps=$root/build/windows-deps
prefix=$deps/prefix
toolchain=$root/cmake/mingw-w64.cmake
mkdir -p "$deps"

# Debian packages: MinGW-w64 (posix threads), Wine, Xvfb, the generator of SQLite's single
# source file (tclsh), GoogleTest's sources and toml++'s headers.
packages=(g++-mingw-w64-x86-64-posix wine wine64 xvfb tcl googletest libtomlplusplus-dev
          cmake ninja-build)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if ! DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
            --no-install-recommends "${missing[@]}"; then
        "${sudo_cmd[@]}" apt-get update -qq
        DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq \
            --no-install-recommends "${missing[@]}"
    fi
fi

# SQLite from Debian's source package. The deb-src entries are derived at run time from the
# machine's own deb entries, in a private apt configuration under build/windows-deps, so the
# system's apt state is left as it is. apt checks the files against the signed source index.
sqlite_lib=$prefix/lib/libsqlite3.a
if [ ! -f "$sqlite_lib" ]; then
    aptdir=$deps/apt
    rm -rf "$aptdir" && mkdir -p "$aptdir/sources.list.d" "$aptdir/lists/partial" "$deps/src"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        sed -e 's/^Types:.*/Types: deb-src/' "$f" > "$aptdir/sources.list.d/$(basename "$f")"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -n -e 's/^deb \(.*\)$/deb-src \1/p' "$f" > "$aptdir/sources.list.d/$(basename "$f")"
    done
    apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$aptdir/sources.list.d"
              -o "Dir::State::Lists=$aptdir/lists" -o "Dir::Cache=$aptdir/cache"
              -o "APT::Sandbox::User=root")
    apt-get "${apt_opts[@]}" update -qq
    (cd "$deps/src" && apt-get "${apt_opts[@]}" source --download-only -qq sqlite3)
    orig=$(ls "$deps"/src/sqlite3_*.orig.tar.* | grep -v -- '-www' | head -n1)
    rm -rf "$deps/sqlite-src" && mkdir -p "$deps/sqlite-src"
    tar -xf "$orig" -C "$deps/sqlite-src" --strip-components=1
    debian_tar=$(ls "$deps"/src/sqlite3_*.debian.tar.* | head -n1)
    tar -xf "$debian_tar" -C "$deps/sqlite-src"
    if [ -f "$deps/sqlite-src/debian/patches/series" ]; then
        while read -r patch; do
            case "$patch" in ''|'#'*) continue ;; esac
            patch -d "$deps/sqlite-src" -p1 -s < "$deps/sqlite-src/debian/patches/$patch"
        done < "$deps/sqlite-src/debian/patches/series"
    fi
    # The single-file source is generated on this machine, then compiled for Windows.
    mkdir -p "$deps/sqlite-gen"
    (cd "$deps/sqlite-gen" && "$deps/sqlite-src/configure" --quiet >/dev/null &&
        make -s sqlite3.c sqlite3.h >/dev/null)
    mkdir -p "$prefix/include" "$prefix/lib"
    x86_64-w64-mingw32-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION \
        -c "$deps/sqlite-gen/sqlite3.c" -o "$deps/sqlite-gen/sqlite3.obj"
    cp "$deps/sqlite-gen/sqlite3.h" "$prefix/include/"
    rm -f "$sqlite_lib.tmp"
    x86_64-w64-mingw32-ar rcs "$sqlite_lib.tmp" "$deps/sqlite-gen/sqlite3.obj"
    mv "$sqlite_lib.tmp" "$sqlite_lib"
fi

# GoogleTest from the sources Debian's googletest package installs.
if [ ! -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$deps/gtest-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
    cmake --build "$deps/gtest-build"
    cmake --install "$deps/gtest-build" >/dev/null
fi

# toml++ header-only.
if [ ! -d "$prefix/include/toml++" ]; then
    mkdir -p "$prefix/include"
    cp -r /usr/include/toml++ "$prefix/include/"
fi

# The Linux dravensil-table, for the test that both systems read one table file, and fieldsim,
# for the end-to-end run: from the Linux build (build/dev) that scripts/test.sh makes, built
# here when missing.
if [ ! -f "$root/build/dev/build.ninja" ]; then
    bash scripts/install-deps.sh
    cmake --preset dev >/dev/null
fi
cmake --build --preset dev --target dravensil-table fieldsim

cmake --preset windows -DDRAVENSIL_LINUX_TABLE="$root/build/dev/bin/dravensil-table"
cmake --build --preset windows

# Every Wine process of the run (the prefix's creation included) sees one X display: a virtual
# one of its own unless the caller has a display. Wine's desktop process (explorer) takes the
# display of the program that starts it; a window made while it has none fails with error 1400.
xvfb_pid=
holder_pid=
# Every step runs whatever the one before it gave: under set -e a failed kill (of a holder that
# had already ended) would leave the rest undone, and an Xvfb left running takes the display
# number the next run's Xvfb then fails to serve.
cleanup() {
    if [ -n "$holder_pid" ]; then kill "$holder_pid" 2>/dev/null || true; fi
    wineserver --kill >/dev/null 2>&1 || true
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    rm -f "$deps/display" "$deps/desktop-holder.log"
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
    rm -f "$deps/display"
    # Xvfb picks a free display number itself and writes it once it accepts clients.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$deps/display" 2>"$deps/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 1 300); do
        [ -s "$deps/display" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    if [ ! -s "$deps/display" ]; then
        echo "Xvfb did not start within 30 s:" >&2
        cat "$deps/xvfb.log" >&2
        exit 1
    fi
    export DISPLAY=":$(tr -d '[:space:]' <"$deps/display")"
fi

# A Wine prefix of our own, made once; quiet.
export WINEPREFIX=$deps/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating the Wine prefix (once)"
    wineboot --init >/dev/null 2>&1 || true
    wineserver --wait || true
fi
# One Wine server for the whole run, ended at the end (it is this prefix's own). Wine's
# background services are started here, with their output away from any pipe: started by the
# first test instead, they would hold the pipe ctest reads the test's output from.
# The server's own messages (its list of objects when it is ended with programs still up)
# go to build/windows-deps/wineserver.log.
wineserver --persistent=60 2>"$deps/wineserver.log"
wine wineboot >/dev/null 2>&1 </dev/null || true
# The desktop, up before the first test and held up until the last: the tests that make windows
# start when it stands, and share it instead of each starting one.
wine build/windows/tests/desktop-holder.exe >"$deps/desktop-holder.log" 2>&1 </dev/null &
holder_pid=$!
for _ in $(seq 1 1200); do
    grep -q 'desktop ready' "$deps/desktop-holder.log" && break
    kill -0 "$holder_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q 'desktop ready' "$deps/desktop-holder.log"; then
    echo "The Wine desktop did not come up within 120 s:" >&2
    cat "$deps/desktop-holder.log" >&2
    exit 1
fi
ctest --preset windows "$@"

# The driver end to end under Wine: fieldsim as COM3 and COM4, the host's window, dravensil.exe.
# Skipped when the caller picks tests (ctest arguments given).
if [ $# -eq 0 ]; then
    bash scripts/test-windows-plant.sh --no-build
fi
