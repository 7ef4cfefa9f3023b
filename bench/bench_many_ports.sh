#!/usr/bin/env bash
# The real driver serving 64 ports of 4 devices each against fieldsim: its CPU time per 1000
# polls, its share of one core while polling, and its peak resident memory.
#
#   bench/bench_many_ports.sh [--bin DIR] [--seconds N] [--ports N] [--comm-window] [--perf FILE]
#
# DIR holds the programs (default build/demo/bin, a Release build); the measurement lasts N
# seconds (default 20) once every port thread has started. With --comm-window the host shows
# its communication-data window, so the driver also sends a traffic record for every frame.
# Figures: CPU from /proc/<pid>/stat (utime + stime of all the driver's threads), polls from
# fieldsim's request counters, peak RSS from VmHWM in /proc/<pid>/status. With --perf the
# measurement runs under `perf record -g` of the driver, written to FILE (perf report -i FILE).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin="$repo/build/demo/bin"
seconds=20
ports=64
comm=()
perf_out=""
while [ $# -gt 0 ]; do
    case "$1" in
        --bin) bin=$(cd "$2" && pwd); shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --ports) ports=$2; shift 2 ;;
        --comm-window) comm=(--comm-window en); shift ;;
        --perf) perf_out=$(realpath "$2"); shift 2 ;;
        -h | --help) sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "bench_many_ports: unknown argument '$1'" >&2; exit 2 ;;
    esac
done
for program in fieldsim dravensil-host dravensil-table dravensil; do
    [ -x "$bin/$program" ] || { echo "bench_many_ports: $bin/$program is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-many-ports-XXXXXX")
mkdir -p "$work/report/temp"
mkdir -m 700 "$work/run"
export ULMAR_REGISTRY="$work/registry.ini"
export KESTROVA_RUNTIME_DIR="$work/run"
export KESTROVA_DEVTABLE="$work/devtable.sqlite3"
export QT_QPA_PLATFORM=offscreen
pids=()
finish() {
    trap '' INT TERM
    trap - EXIT
    "$bin/dravensil-host" close-driver >/dev/null 2>&1 || true
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[$i]}
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The field: ports COM1..COMn, each with stations 1..4.
args=(--dir "$work/field" --registry "$ULMAR_REGISTRY" --report-path "$work/report/")
for ((p = 1; p <= ports; p++)); do
    args+=(--port "COM$p" --station 1 --station 2 --station 3 --station 4)
done
"$bin/fieldsim" "${args[@]}" >"$work/fieldsim.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "fieldsim ready" "$work/fieldsim.log" && break; sleep 0.1; done
grep -q "fieldsim ready" "$work/fieldsim.log" || { cat "$work/fieldsim.log" >&2; exit 1; }

# The table: device (p - 1) * 4 + s is station s on COMp, eight holding registers, due at
# every visit.
{
    echo 'driver = "Dravensil"'
    for ((p = 1; p <= ports; p++)); do
        for s in 1 2 3 4; do
            cat <<EOF

[[device]]
number = $(((p - 1) * 4 + s))
station = $s
areaKind = 0x4
unitSelector = 2
startAddress = 0
count = 8
replyTimeout = 300
enabled = 1
period = 1
failLimit = 2
radioAddress = "12"
portPath = '\\\\.\\COM$p'
baudRate = 9600
dataBits = 8
stopBits = 1.0
parity = "NONE"
EOF
        done
    done
} >"$work/devices.toml"
"$bin/dravensil-table" init >/dev/null
"$bin/dravensil-table" import "$work/devices.toml" >/dev/null

"$bin/dravensil-host" --language 1 "${comm[@]}" >/dev/null 2>"$work/host.log" &
pids+=($!)
sleep 1
"$bin/dravensil" >"$work/driver.log" 2>&1 &
driver=$!
pids+=("$driver")

ticks=$(getconf CLK_TCK)
cpu_ms() {  # utime + stime of the whole driver process, in ms
    local stat
    stat=$(cat "/proc/$driver/stat")
    stat=${stat##*) }
    read -r -a fields <<<"$stat"
    echo $(((fields[11] + fields[12]) * 1000 / ticks))
}
polls() {  # requests that reached fieldsim's stations
    "$bin/fieldsim" ctl "$work/field/fieldsim.sock" stats |
        awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^requests=/) { sub(/requests=/, "", $i); n += $i } }
             END { print n + 0 }'
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The launcher starts one port thread every 60 ms; measure once they all run.
sleep $((ports * 60 / 1000 + 3))
kill -0 "$driver" 2>/dev/null || { echo "the driver ended:" >&2; cat "$work/driver.log" >&2; exit 1; }
threads=$(awk '/^Threads:/ { print $2 }' "/proc/$driver/status")
cpu0=$(cpu_ms); polls0=$(polls); t0=$(now_ms)
if [ -n "$perf_out" ]; then
    perf record -q --call-graph dwarf,16384 -F 499 -p "$driver" -o "$perf_out" -- sleep "$seconds" >/dev/null 2>&1
else
    sleep "$seconds"
fi
cpu1=$(cpu_ms); polls1=$(polls); t1=$(now_ms)
hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$driver/status")
rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$driver/status")
online=$("$bin/dravensil-table" watch --interval 10 2>/dev/null & watcher=$!; sleep 2; kill "$watcher"; wait "$watcher" 2>/dev/null || true)
online_count=$(grep -c "status 0:" <<<"$online" || true)

cpu=$((cpu1 - cpu0)); n=$((polls1 - polls0)); wall=$((t1 - t0))
echo "ports $ports, devices $((ports * 4)), driver threads $threads, comm window ${comm[*]:-none}"
echo "measured ${wall} ms: $n polls ($((n * 1000 / wall)) per second), driver CPU $cpu ms"
awk -v c="$cpu" -v n="$n" -v w="$wall" -v h="$hwm" -v r="$rss" -v o="$online_count" -v d="$((ports * 4))" 'BEGIN {
    printf "CPU per 1000 polls: %.1f ms   share of one core: %.2f %%   (target below 5 %%)\n",
           (n > 0 ? c * 1000 / n : 0), c * 100 / w
    printf "peak RSS (VmHWM): %.1f MB   RSS now: %.1f MB   (target below 64 MB)\n", h / 1024, r / 1024
    printf "devices online at the end: %d of %d\n", o, d
}'
