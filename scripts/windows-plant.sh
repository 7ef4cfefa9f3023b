# shellcheck shell=bash
# The demo's plant with the Windows driver under Wine, for scripts/windows-picture.sh and
# scripts/test-windows-plant.sh (sourced by them, not run).
#
# windows_plant_start NAME BUILD DEVICES: builds what it runs when BUILD is true (presets dev
# and windows); starts fieldsim with examples/demo-field.toml (COM3 and COM4 on
# pseudo-terminals, mapped to Wine's COM3 and COM4 through dosdevices links in the Windows
# build's Wine prefix); fills a device table from the device list DEVICES (TOML) with the Linux
# dravensil-table (the driver reads the same file through KESTROVA_DEVTABLE); opens the host's
# main window with the Win32 host stand-in dravensil-host.exe when the build has it, else with
# the test helper host-window.exe; starts dravensil.exe and shows its window (copy-data 2024).
# An exit trap ends the driver with the host's close request and stops the rest.
# It sets: work (a fresh folder with the logs and the table), table, sock (fieldsim's control
# socket), linux_bin, win_bin, host_exe, driver_pid.
# Needs a display (the callers run under xvfb-run without one) and the Windows build's
# dependencies (scripts/test-windows.sh makes them once).

plant_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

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

# Ends the script with a message, and the log $2 when given.
fail() {
    echo "$plant_name: $1" >&2
    [ -z "${2:-}" ] || cat "$2" >&2
    exit 1
}

# shellcheck disable=SC2317  # reached through the trap
windows_plant_stop() {
    set +e
    wine "$host_exe" close-driver --language 1 >/dev/null 2>&1
    for ((i = ${#plant_pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${plant_pids[$i]}" 2>/dev/null
    done
    $plant_own_server && wineserver --kill >>"$work/wineserver.log" 2>&1
    for link in "${plant_links[@]}"; do
        rm -f "$link"
    done
    echo "Working folder (logs, table): $work"
}

windows_plant_start() {
    plant_name=$1
    local build=$2 devices=$3
    local deps=$plant_repo/build/windows-deps
    [ -f "$deps/prefix/lib/libsqlite3.a" ] ||
        fail "run scripts/test-windows.sh first (it builds the Windows dependencies)"
    cd "$plant_repo" || exit 1
    if $build; then
        cmake --preset dev >/dev/null
        cmake --build --preset dev --target fieldsim dravensil-table
        cmake --preset windows >/dev/null
        cmake --build --preset windows --target dravensil host-window
    fi
    linux_bin=$plant_repo/build/dev/bin
    win_bin=$plant_repo/build/windows/bin
    host_exe=$win_bin/host-window.exe
    [ -f "$win_bin/dravensil-host.exe" ] && host_exe=$win_bin/dravensil-host.exe

    export WINEPREFIX=$deps/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    work=$(mktemp -d "${TMPDIR:-/tmp}/dravensil-$plant_name-XXXXXX")
    table=$work/devtable.sqlite3
    sock=$work/field/fieldsim.sock  # fieldsim ctl "$sock" ... in the callers
    export sock
    plant_pids=()
    plant_links=()
    plant_own_server=false
    trap windows_plant_stop EXIT

    "$linux_bin/fieldsim" --config examples/demo-field.toml --dir "$work/field" \
        >"$work/fieldsim.log" 2>&1 &
    plant_pids+=($!)
    retry 20 grep -q "fieldsim ready" "$work/fieldsim.log" ||
        fail "fieldsim did not start:" "$work/fieldsim.log"
    "$linux_bin/dravensil-table" --table "$table" init >/dev/null
    "$linux_bin/dravensil-table" --table "$table" import "$devices" >/dev/null

    # A Wine server of its own unless the caller (scripts/test-windows.sh) runs one already.
    if wineserver --persistent=60 >"$work/wineserver.log" 2>&1; then
        plant_own_server=true
    fi
    wine wineboot >/dev/null 2>&1 </dev/null || true
    local port link
    for port in COM3 COM4; do
        link=$WINEPREFIX/dosdevices/${port,,}
        ln -sfn "$(readlink -f "$work/field/$port")" "$link"
        plant_links+=("$link")
    done

    wine "$host_exe" --language 1 >"$work/host.log" 2>&1 &
    plant_pids+=($!)
    retry 30 grep -q "ready" "$work/host.log" || fail "the host's window did not open:" "$work/host.log"
    KESTROVA_DEVTABLE="Z:${table//\//\\}" wine "$win_bin/dravensil.exe" >"$work/driver.log" 2>&1 &
    driver_pid=$!
    plant_pids+=("$driver_pid")
    retry 30 wine "$host_exe" show-driver Dravensil --language 1 ||
        fail "the driver's window did not come up:" "$work/driver.log"
}
