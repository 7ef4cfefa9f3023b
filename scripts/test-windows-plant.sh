#!/usr/bin/env bash
# The Windows driver against the simulated field, end to end under Wine:
#
#   scripts/test-windows-plant.sh [--no-build]
#
# Runs the demo's field with the devices of tests/windows/plant-devices.toml
# (scripts/windows-plant.sh: fieldsim as Wine's COM3 and COM4, the host's main window,
# dravensil.exe) and checks, reading the table the Windows driver
# writes with the Linux dravensil-table (one file format for both):
#   - a value set in a station reaches the device's data record;
#   - a station that falls silent is stored offline (status byte 1), and online again when it
#     answers;
#   - a write request placed in the table reaches the station's registers;
#   - the host's close request ends the driver.
# Exit status 0 when every check passes; the first failing check ends it with the driver's log.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=true
[ "${1:-}" = --no-build ] && build=false
if [ -z "${DISPLAY:-}" ]; then
    options=()
    $build || options+=(--no-build)
    exec xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" "$0" "${options[@]}"
fi
# shellcheck source=scripts/windows-plant.sh
source "$repo/scripts/windows-plant.sh"
windows_plant_start test-windows-plant "$build" tests/windows/plant-devices.toml

# Whether data record 1 (COM3 station 1, holding registers 0..7) holds $1 ("HH HH ...") first
# and status byte $2.
record_1_is() {
    local shown
    shown=$("$linux_bin/dravensil-table" --table "$table" show-record 1)
    grep -q "^0000  $1" <<<"$shown" && grep -q "^status     $2\$" <<<"$shown"
}
station_register_is() {  # register value
    "$linux_bin/fieldsim" ctl "$sock" get COM3:1 hr "$1" | grep -qw "$2"
}
check() {  # seconds description command...
    local seconds=$1 what=$2
    shift 2
    if retry "$seconds" "$@"; then
        echo "ok: $what"
    else
        fail "FAILED: $what" "$work/driver.log"
    fi
}

"$linux_bin/fieldsim" ctl "$sock" set COM3:1 hr 0 4321 >/dev/null
check 20 "a value set in the station reaches the table" record_1_is "10 E1" 0

"$linux_bin/fieldsim" ctl "$sock" fault COM3:1 silent >/dev/null
check 30 "a silent station is stored offline, its data zeroed" record_1_is "00 00" 1
"$linux_bin/fieldsim" ctl "$sock" fault COM3:1 none >/dev/null
check 60 "the station answering again is stored online" record_1_is "10 E1" 0

"$linux_bin/dravensil-table" --table "$table" write-request 1 --start 4 --bytes "00 2A" >/dev/null
check 20 "a write request reaches the station's register 2" station_register_is 2 42

wine "$host_exe" close-driver --language 1 >/dev/null 2>&1 || fail "close-driver was not delivered"
check 10 "the host's close request ends the driver" bash -c "! kill -0 $driver_pid"
