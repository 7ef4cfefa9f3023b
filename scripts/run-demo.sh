#!/usr/bin/env bash
# Runs the driver against a simulated field and shows its live values until Ctrl-C.
#
#   scripts/run-demo.sh            installs missing packages, builds the programs (preset dev),
#                                  runs the demo
#   scripts/run-demo.sh --bin DIR  takes the programs from DIR and skips installing and building
#   scripts/run-demo.sh --keep     keeps the working folder (logs, data log, table) at the end
#   KESTROVA_DEVTABLE=postgresql://... scripts/run-demo.sh
#                                  puts the device table in that PostgreSQL database instead
#                                  of a file of the working folder (any other value of the
#                                  variable is ignored); the demo makes the schema there (a
#                                  table already there is kept) and imports its devices
#   scripts/run-demo.sh --picture FILE
#                                  runs the driver offscreen until its window shows devices
#                                  online, offline and with a failed port, writes the window
#                                  as a PNG to FILE and ends (docs/status-window.png)
#
# Everything lives in a fresh folder under $TMPDIR (or /tmp): the registry stand-in, the report
# folder with temp/ (data log) and MyFile/, the device table, the host's window endpoints and
# the logs of every program (host.log holds the traffic records the driver sent the host).
# The registry names a node for COM6 that does not exist, so the demo's device on COM6 shows a
# port failure.
# Started, in this order: fieldsim with the stations of examples/demo-field.toml (COM3 and COM4
# on pseudo-terminals, COM5 as a serial device server on a free loopback TCP port), the host
# stand-in (main window and communication-data window), the device table filled from
# examples/demo-devices.toml, and the driver. The driver's window is shown when there is a
# display; without one it runs offscreen. Every few seconds a simulated tank level and a pump
# signal change so that the values move. Ctrl-C (or any exit) stops all the programs the demo
# started.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=""
keep=false
picture=""
while [ $# -gt 0 ]; do
    case "$1" in
        --bin)
            [ $# -ge 2 ] || { echo "run-demo: --bin needs a directory" >&2; exit 2; }
            bin=$(cd "$2" && pwd)
            shift 2
            ;;
        --keep) keep=true; shift ;;
        --picture)
            [ $# -ge 2 ] || { echo "run-demo: --picture needs a file" >&2; exit 2; }
            picture=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
            shift 2
            ;;
        -h | --help) sed -n '2,29p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run-demo: unknown argument '$1' (try --help)" >&2; exit 2 ;;
    esac
done

if [ -z "$bin" ]; then
    "$repo/scripts/install-deps.sh"
    # Only the programs the demo runs: the demo does not wait for (or depend on) the tests.
    (cd "$repo" && cmake --preset dev &&
        cmake --build --preset dev --target fieldsim dravensil-host dravensil-table dravensil \
            dravensil-window-shot)
    bin="$repo/build/dev/bin"
fi
for program in fieldsim dravensil-host dravensil-table dravensil; do
    [ -x "$bin/$program" ] || { echo "run-demo: $bin/$program is missing" >&2; exit 1; }
done
# The picture is taken by a Qt plugin that the build puts beside bin/ (see tools/window-shot).
plugins=$(cd "$bin/.." && pwd)/plugins
if [ -n "$picture" ] && [ ! -e "$plugins/generic/libdravensil-window-shot.so" ]; then
    echo "run-demo: --picture needs $plugins/generic/libdravensil-window-shot.so" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dravensil-demo-XXXXXX")
report="$work/report/"
mkdir -p "$report/temp" "$report/MyFile"
mkdir -m 700 "$work/run"
export ULMAR_REGISTRY="$work/registry.ini"
export KESTROVA_RUNTIME_DIR="$work/run"
case ${KESTROVA_DEVTABLE:-} in
    postgresql://* | postgres://*) ;;
    *) export KESTROVA_DEVTABLE="$work/report/devtable.sqlite3" ;;
esac
sock="$work/field/fieldsim.sock"

# Programs started here, in start order; stopped in reverse order at exit.
started_pids=()
started_names=()
track() {  # name pid
    started_names+=("$1")
    started_pids+=("$2")
}

# Waits up to $2 tenths of a second for process $1 to end; false when it still runs.
# shellcheck disable=SC2317  # reached through the trap
await_end() {
    local pid=$1 tenths=$2
    while [ "$tenths" -gt 0 ]; do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
        tenths=$((tenths - 1))
    done
    ! kill -0 "$pid" 2>/dev/null
}

# The exit trap. A second Ctrl-C or SIGTERM (timeout(1) signals both the script and its
# process group) must not cut the clean-up short, so both are ignored while it runs.
# shellcheck disable=SC2317  # reached through the trap
stop_everything() {
    trap '' INT TERM
    trap - EXIT
    set +e
    echo
    echo "Stopping the demo ..."
    local i pid name
    for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
        pid=${started_pids[$i]}
        name=${started_names[$i]}
        kill -0 "$pid" 2>/dev/null || continue
        if [ "$name" = dravensil ]; then
            # The way the host ends the driver: its close request.
            "$bin/dravensil-host" close-driver --language 1 >/dev/null 2>&1
            await_end "$pid" 30 && continue
        fi
        kill -TERM "$pid" 2>/dev/null
        if ! await_end "$pid" 50; then
            echo "$name ($pid) did not end; killing it"
            kill -KILL "$pid" 2>/dev/null
        fi
    done
    wait 2>/dev/null
    local logs lines records
    logs=$(find "$report/temp" -name '*.log' 2>/dev/null | wc -l)
    lines=$(cat "$report"/temp/*.log 2>/dev/null | wc -l)
    records=$(grep -c '^\[7112' "$work/host.log" 2>/dev/null)
    echo "Traffic records received by the communication-data window: $records"
    echo "Data log files: $logs ($lines lines)"
    if $keep; then
        echo "Working folder kept: $work"
    else
        rm -rf "$work"
    fi
}
trap stop_everything EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Waits up to 10 s for a line containing $2 in log $1 while process $3 runs.
await_line() {
    local log=$1 text=$2 pid=$3 tenths=100
    while ! grep -q -- "$text" "$log" 2>/dev/null; do
        if ! kill -0 "$pid" 2>/dev/null || [ "$tenths" -le 0 ]; then
            echo "run-demo: no \"$text\" from $(basename "$log" .log):" >&2
            cat "$log" >&2
            return 1
        fi
        sleep 0.1
        tenths=$((tenths - 1))
    done
}

# The status byte of data record $1 as the table holds it (empty while it was never stored).
record_status() {
    "$bin/dravensil-table" show-record "$1" 2>/dev/null | awk '$1 == "status" { print $2 }'
}

# Waits until devices 1..5 and 7 are online and device 6 is offline (device 8's port failed long
# before), shows the driver's window and has the plugin write it to the picture file once the
# window is on screen.
take_picture() {
    local tenths=300 d ready
    while :; do
        ready=true
        for d in 1 2 3 4 5 7; do [ "$(record_status $d)" = 0 ] || ready=false; done
        [ "$(record_status 6)" = 1 ] || ready=false
        $ready && break
        if [ "$tenths" -le 0 ] || ! kill -0 "$driver" 2>/dev/null; then
            echo "run-demo: the devices did not reach their states:" >&2
            cat "$work/driver.log" >&2
            return 1
        fi
        sleep 0.1
        tenths=$((tenths - 1))
    done
    "$bin/dravensil-host" show-driver Dravensil --language 1 >/dev/null
    touch "$work/window.png.request"
    tenths=100
    while [ -e "$work/window.png.request" ] && [ "$tenths" -gt 0 ]; do
        sleep 0.1
        tenths=$((tenths - 1))
    done
    [ -s "$work/window.png" ] || { echo "run-demo: no picture came" >&2; return 1; }
    cp "$work/window.png" "$picture"
    echo "Picture of the status window: $picture"
}

echo "Working folder: $work"
printf '[HKEY_LOCAL_MACHINE\\Software\\Ports]\nCOM6=%s\n' "$work/field/COM6-unplugged" >"$ULMAR_REGISTRY"

"$bin/fieldsim" --config "$repo/examples/demo-field.toml" --dir "$work/field" \
    --registry "$ULMAR_REGISTRY" --report-path "$report" >"$work/fieldsim.log" 2>&1 &
track fieldsim $!
await_line "$work/fieldsim.log" "fieldsim ready" $!

"$bin/dravensil-host" --language 1 --comm-window en >"$work/host.log" 2>&1 &
track dravensil-host $!
await_line "$work/host.log" "dravensil-host ready" $!

"$bin/dravensil-table" init >/dev/null
"$bin/dravensil-table" import "$repo/examples/demo-devices.toml"
"$bin/dravensil-table" list

if [ -n "$picture" ]; then
    QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$plugins" \
        QT_QPA_GENERIC_PLUGINS="dravensil-window-shot:$work/window.png" \
        "$bin/dravensil" >"$work/driver.log" 2>&1 &
else
    "$bin/dravensil" >"$work/driver.log" 2>&1 &
fi
driver=$!
track dravensil $driver
sleep 1
kill -0 "$driver" 2>/dev/null || { echo "run-demo: the driver ended at once:" >&2; cat "$work/driver.log" >&2; exit 1; }
if [ -n "$picture" ]; then
    take_picture
    exit 0
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    "$bin/dravensil-host" show-driver Dravensil --language 1 >/dev/null ||
        echo "run-demo: the driver's window did not answer the show request" >&2
fi

echo
echo "Live data records (status 0 online, 1 offline; data bytes in hex). Ctrl-C ends the demo."
"$bin/dravensil-table" watch --interval 500 &
track dravensil-table-watch $!

grep '^COM5=' "$ULMAR_REGISTRY" | sed 's/^/Remote line: /'

# Moves a tank level (device 1, first register), a pump signal (device 2, second coil) and the
# well pump's flow behind the serial device server (device 7, first register).
level=1200
pump=0
flow=312
while kill -0 "$driver" 2>/dev/null; do
    sleep 3 &
    wait $! || true
    level=$(((level + 37) % 2000))
    pump=$((1 - pump))
    "$bin/fieldsim" ctl "$sock" set COM3:1 hr 0 "$level" >/dev/null
    "$bin/fieldsim" ctl "$sock" set COM3:2 co 1 "$pump" >/dev/null
    flow=$(((flow + 11) % 400))
    "$bin/fieldsim" ctl "$sock" set COM5:1 hr 0 "$flow" >/dev/null
done
echo "run-demo: the driver ended:" >&2
cat "$work/driver.log" >&2
exit 1
