#!/usr/bin/env bash
# A picture of dravensil.exe under Wine with live values in its native status window.
#
#   scripts/windows-picture.sh [--no-build] [FILE.png]
#                                  FILE.png defaults to build/windows/dravensil-window.png;
#                                  --no-build takes the programs as they are built
#
# Runs the demo's field (examples/demo-field.toml, fieldsim on pseudo-terminals) and maps
# Wine's COM3 and COM4 to its lines (dosdevices links in the Windows build's own Wine prefix);
# fills a device table from examples/demo-devices.toml with the Linux dravensil-table (the
# driver reads the same file through KESTROVA_DEVTABLE); opens the host's main window with
# the Win32 host stand-in dravensil-host.exe when the build has it, else with the test helper
# host-window.exe; starts dravensil.exe, shows its window (copy-data 2024), lets it poll for a
# few seconds, takes the screen with xwd and ends the driver with the host's close request.
# COM5 (a serial device server, served on Linux only) and COM6 (no line) show port failures.
#
# Needs the Windows build's dependencies (run scripts/test-windows.sh once). Builds what it
# runs (presets dev and windows), installs xwd (x11-apps) and netpbm when missing, and runs
# under its own Xvfb when there is no display. Logs and the table stay in the working folder
# it names at the end.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=true
if [ "${1:-}" = --no-build ]; then
    build=false
    shift
fi
out=${1:-$repo/build/windows/dravensil-window.png}
case "$out" in /*) ;; *) out=$PWD/$out ;; esac

if [ -z "${DISPLAY:-}" ]; then
    options=()
    $build || options+=(--no-build)
    exec xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" "$0" "${options[@]}" "$out"
fi

deps=$repo/build/windows-deps
if [ ! -f "$deps/prefix/lib/libsqlite3.a" ]; then
    echo "windows-picture: run scripts/test-windows.sh first (it builds the Windows dependencies)" >&2
    exit 1
fi
missing=()
command -v xwd >/dev/null || missing+=(x11-apps)
command -v xwdtopnm >/dev/null || missing+=(netpbm)
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    echo "Installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
fi

cd "$repo"
if $build; then
    cmake --preset dev >/dev/null
    cmake --build --preset dev --target fieldsim dravensil-table
    cmake --preset windows >/dev/null
    cmake --build --preset windows --target dravensil host-window
fi
linux_bin=$repo/build/dev/bin
win_bin=$repo/build/windows/bin
host_exe=$win_bin/host-window.exe
[ -f "$win_bin/dravensil-host.exe" ] && host_exe=$win_bin/dravensil-host.exe

export WINEPREFIX=$deps/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d "${TMPDIR:-/tmp}/dravensil-windows-picture-XXXXXX")
table=$work/devtable.sqlite3
sock=$work/field/fieldsim.sock

pids=()
links=()
# shellcheck disable=SC2317  # reached through the trap
stop_everything() {
    set +e
    wine "$host_exe" close-driver --language 1 >/dev/null 2>&1
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${pids[$i]}" 2>/dev/null
    done
    wineserver --kill >>"$work/wineserver.log" 2>&1
    for link in "${links[@]}"; do
        rm -f "$link"
    done
    echo "Working folder (logs, table): $work"
}
trap stop_everything EXIT

# Runs a command every tenth of a second until it succeeds, for at most $1 seconds.
retry() {
    local tenths=$(($1 * 10))
    shift
    until "$@" >/dev/null 2>&1; do
        tenths=$((tenths - 1))
        [ "$tenths" -gt 0 ] || return 1
        sleep 0.1
    done
}

# Ends the script with a message and a log.
fail() {
    echo "windows-picture: $1:" >&2
    cat "$2" >&2
    exit 1
}

"$linux_bin/fieldsim" --config examples/demo-field.toml --dir "$work/field" >"$work/fieldsim.log" 2>&1 &
pids+=($!)
retry 20 grep -q "fieldsim ready" "$work/fieldsim.log" || fail "fieldsim did not start" "$work/fieldsim.log"
"$linux_bin/dravensil-table" --table "$table" init >/dev/null
"$linux_bin/dravensil-table" --table "$table" import examples/demo-devices.toml >/dev/null

wineserver --persistent=60 >"$work/wineserver.log" 2>&1
wine wineboot >/dev/null 2>&1 </dev/null || true
for port in COM3 COM4; do
    link=$WINEPREFIX/dosdevices/${port,,}
    ln -sfn "$(readlink -f "$work/field/$port")" "$link"
    links+=("$link")
done

wine "$host_exe" --language 1 >"$work/host.log" 2>&1 &
pids+=($!)
retry 30 grep -q "ready" "$work/host.log" || fail "the host's window did not open" "$work/host.log"
KESTROVA_DEVTABLE="Z:${table//\//\\}" wine "$win_bin/dravensil.exe" >"$work/driver.log" 2>&1 &
pids+=($!)

retry 30 wine "$host_exe" show-driver Dravensil --language 1 ||
    fail "the driver's window did not come up" "$work/driver.log"
# A few poll passes, and a changing tank level, so that the counters and prompts are live.
for level in 1210 1225 1240; do
    "$linux_bin/fieldsim" ctl "$sock" set COM3:1 hr 0 "$level" >/dev/null
    sleep 2
done
mkdir -p "$(dirname "$out")"
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$out"
echo "Picture: $out"
