#!/usr/bin/env bash
# The real driver serving 64 ports of 4 devices each against fieldsim, side by side with a plain
# libmodbus poller (peer_poller) on a field of its own with the same ports, stations and pacing:
# CPU time per poll of both and their ratio, polls per second against what the pacing allows,
# bytes the driver writes per poll, and the driver's peak resident memory.
#
#   bench/bench_many_ports.sh [--bin DIR] [--seconds N] [--ports N] [--changing half|none]
#                             [--delay MS] [--comm-window zh|en] [--no-peer | --peer-alone]
#                             [--peer-store] [--perf FILE] [--record DIR]
#                             [--table postgresql://... [--runs N]]
#
# DIR holds the programs (default build/demo/bin, a Release build); the measurement lasts N
# seconds (default 20) once every port thread has started. --changing half (the default) makes
# register 0 of stations 1 and 2 of every port count up at each request, so half the records
# change at every poll; none leaves every value still. --delay MS makes every slave answer MS
# late. With --comm-window the host shows its communication-data window under its Chinese (zh)
# or English (en) title, so the driver also sends a traffic record for every frame (trying the
# Chinese title first, so an English window costs two connections per record). Figures: CPU from /proc/<pid>/stat (utime + stime of
# all threads), polls from fieldsim's request counters, bytes written from /proc/<pid>/io (wchar:
# handed to write calls; write_bytes: sent on to the disk), peak RSS from VmHWM; how busy the
# machine was (its idle share, from /proc/stat) and the CPU the simulated fields took on the
# same cores. --peer-alone runs the peer and its field only: what a bare poller reaches on this
# machine with nothing else beside it. --peer-store makes the peer store every poll's record into
# a device table file of its own (peer_poller --store), so that the comparison includes a table
# on both sides. With --perf the measurement runs under `perf record -g` of
# the driver, written to FILE (perf report -i FILE).
# --record DIR keeps what the driver did, to compare two builds byte for byte (diff -r): every
# device logs its frames, and DIR gets each device's first 200 data-log lines without their time
# keys, and every record of the table after the counting registers were set to a fixed value
# and polled again. Use it with few ports, on a machine quiet enough that no poll fails.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin="$repo/build/demo/bin"
seconds=20
ports=64
comm=()
perf_out=""
record=""
options=0
changing=half
delay=0
peer=1
peer_store=()
driver_run=1
pg_uri=""
runs=3
one_table=""
all_args=("$@")
while [ $# -gt 0 ]; do
    case "$1" in
        --bin) bin=$(cd "$2" && pwd); shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --ports) ports=$2; shift 2 ;;
        --comm-window)
            case "${2:-}" in zh | en) comm=(--comm-window "$2"); shift 2 ;;
                *) echo "bench_many_ports: --comm-window takes zh or en" >&2; exit 2 ;; esac ;;
        --changing) changing=$2; shift 2 ;;
        --delay) delay=$2; shift 2 ;;
        --no-peer) peer=0; shift ;;
        --peer-alone) driver_run=0; shift ;;
        --peer-store) peer_store=(--store); shift ;;
        --perf) perf_out=$(realpath "$2"); shift 2 ;;
        --record) record=$(realpath "$2"); options=0x80; shift 2 ;;
        --table) pg_uri=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --one-table) one_table=$2; shift 2 ;;
        -h | --help) sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) echo "bench_many_ports: unknown argument '$1'" >&2; exit 2 ;;
    esac
done
case $changing in half | none) ;; *) echo "bench_many_ports: --changing takes half or none" >&2; exit 2 ;; esac
if [ "$driver_run" = 0 ] && { [ "$peer" = 0 ] || [ -n "$perf_out$record${comm[*]}" ]; }; then
    echo "bench_many_ports: --peer-alone takes none of --no-peer, --perf, --record, --comm-window" >&2
    exit 2
fi
programs=(fieldsim)
if [ "$driver_run" = 1 ]; then programs+=(dravensil-host dravensil-table dravensil); fi
if [ "$peer" = 1 ]; then programs+=(peer_poller); fi
if [ ${#peer_store[@]} -gt 0 ]; then programs+=(dravensil-table); fi
if [ -n "$pg_uri" ]; then
    case $pg_uri in postgresql://* | postgres://*) ;;
        *) echo "bench_many_ports: --table takes a postgresql:// URI" >&2; exit 2 ;; esac
    if [ "$driver_run" = 0 ] || [ -n "$record" ]; then
        echo "bench_many_ports: --table takes neither --peer-alone nor --record" >&2
        exit 2
    fi
    command -v psql >/dev/null || { echo "bench_many_ports: --table needs psql" >&2; exit 1; }
    # Each run is this script once more on one table; their results are summed up below.
    inner=()
    for ((i = 0; i < ${#all_args[@]}; i++)); do
        case ${all_args[$i]} in
            --table | --runs) i=$((i + 1)) ;;
            *) inner+=("${all_args[$i]}") ;;
        esac
    done
    results=()
    for ((r = 1; r <= runs; r++)); do
        for engine in sqlite postgresql; do
            echo "=== run $r of $runs, table on $engine"
            location=sqlite
            [ "$engine" = postgresql ] && location=$pg_uri
            output=$("${BASH_SOURCE[0]}" "${inner[@]}" --no-peer --one-table "$location")
            grep -v '^RESULT ' <<<"$output"
            results+=("$(grep '^RESULT ' <<<"$output")")
        done
    done
    # min / median / max of one field of the RESULT lines of an engine.
    summary() {  # ENGINE FIELD
        printf '%s\n' "${results[@]}" | awk -v e="$1" -v f="$2" '
            $2 == e { for (i = 3; i <= NF; i++) { split($i, kv, "="); if (kv[1] == f) v[n++] = kv[2] } }
            END { if (n == 0) { print "-"; exit }
                  for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
                  printf "%s / %s / %s", v[0], v[int((n - 1) / 2)], v[n - 1] }'
    }
    echo
    echo "=== summary: $runs runs per table, $ports ports, min / median / max"
    printf '%-44s %-26s %-26s\n' "" "SQLite file" "PostgreSQL"
    for row in "driver CPU per poll (us):driver_us" "server backends of the driver per poll (us):backends_us" \
               "all server processes per poll (us):server_us" "driver + server backends per poll (us):total_us" \
               "polls per second:polls_s" "devices online at the end:online" "load average (1 min) at the end:load"; do
        printf '%-44s %-26s %-26s\n' "${row%%:*}" "$(summary sqlite "${row##*:}")" "$(summary postgresql "${row##*:}")"
    done
    exit 0
fi
for program in "${programs[@]}"; do
    [ -x "$bin/$program" ] || { echo "bench_many_ports: $bin/$program is missing" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-many-ports-XXXXXX")
mkdir -p "$work/report/temp"
mkdir -m 700 "$work/run"
export ULMAR_REGISTRY="$work/registry.ini"
export KESTROVA_RUNTIME_DIR="$work/run"
export KESTROVA_DEVTABLE="$work/devtable.sqlite3"
# The driver's connections name themselves after the bench so that their server backends can be
# found; the URI's own application_name, if any, is replaced for the driver only.
driver_table=$KESTROVA_DEVTABLE
pg_app=""
if [ -n "$one_table" ] && [ "$one_table" != sqlite ]; then
    export KESTROVA_DEVTABLE="$one_table"
    pg_app="dravensil-bench-$$"
    driver_table=$(sed -E 's/([?&])application_name=[^&]*&?/\1/; s/[?&]$//' <<<"$one_table")
    case $driver_table in *\?*) driver_table+="&application_name=$pg_app" ;;
        *) driver_table+="?application_name=$pg_app" ;; esac
fi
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

# The fields: ports COM1..COMn, each with stations 1..4; the driver's carries the radio prefix,
# the peer's (a field of its own, the same program and model) does not.
start_field() {  # DIR LOG [--no-prefix] [--registry FILE --report-path PATH]
    local dir=$1 log=$2 prefix=$3
    shift 3
    local args=(--dir "$dir" "$@")
    for ((p = 1; p <= ports; p++)); do
        args+=(--port "COM$p" $prefix --station 1 --station 2 --station 3 --station 4)
    done
    "$bin/fieldsim" "${args[@]}" >"$log" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do grep -q "fieldsim ready" "$log" && break; sleep 0.1; done
    grep -q "fieldsim ready" "$log" || { cat "$log" >&2; exit 1; }
    local station
    for ((p = 1; p <= ports; p++)); do
        for station in 1 2 3 4; do
            if [ "$changing" = half ] && [ "$station" -le 2 ]; then
                "$bin/fieldsim" ctl "$dir/fieldsim.sock" count "COM$p:$station" 0 >/dev/null
            fi
            if [ "$delay" -gt 0 ]; then
                "$bin/fieldsim" ctl "$dir/fieldsim.sock" fault "COM$p:$station" delay "$delay" >/dev/null
            fi
        done
    done
}
field_pid=""
peer_field_pid=""
if [ "$driver_run" = 1 ]; then
    start_field "$work/field" "$work/fieldsim.log" "" --registry "$ULMAR_REGISTRY" \
        --report-path "$work/report/"
    field_pid=${pids[-1]}
fi
if [ "$peer" = 1 ]; then
    start_field "$work/peerfield" "$work/peerfield.log" --no-prefix
    peer_field_pid=${pids[-1]}
fi

# The table: device (p - 1) * 4 + s is station s on COMp, eight holding registers, due at
# every visit; read only (mode 0), no pause between frames (delayText "0"), as a plain poller.
driver=""
if [ "$driver_run" = 1 ]; then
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
options = $options
enabled = 1
mode = 0
period = 1
delayText = "0"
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
KESTROVA_DEVTABLE="$driver_table" "$bin/dravensil" >"$work/driver.log" 2>&1 &
driver=$!
pids+=("$driver")
fi
peer_pid=""
if [ "$peer" = 1 ]; then
    links=()
    for ((p = 1; p <= ports; p++)); do links+=("$work/peerfield/COM$p"); done
    if [ ${#peer_store[@]} -gt 0 ]; then
        peer_store+=("$work/peer-table.sqlite3")
        KESTROVA_DEVTABLE="$work/peer-table.sqlite3" "$bin/dravensil-table" init >/dev/null
    fi
    "$bin/peer_poller" "${peer_store[@]}" --stations 4 --count 8 --baud 9600 --pass-ms 30 --after-read-ms 15 \
        --visit-ms 5 "${links[@]}" 2>"$work/peer.log" &
    peer_pid=$!
    pids+=("$peer_pid")
fi

ticks=$(getconf CLK_TCK)
cpu_us() {  # PID: utime + stime of the whole process, in µs (0 without a process)
    [ -n "$1" ] || { echo 0; return; }
    local stat
    stat=$(cat "/proc/$1/stat")
    stat=${stat##*) }
    read -r -a fields <<<"$stat"
    echo $(((fields[11] + fields[12]) * 1000000 / ticks))
}
io_bytes() {  # PID FIELD: a counter of /proc/PID/io (0 without a process)
    [ -n "$1" ] || { echo 0; return; }
    awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/io"
}
polls() {  # DIR: requests that reached the stations of the field in DIR (0 without a field)
    [ -e "$1/fieldsim.sock" ] || { echo 0; return; }
    "$bin/fieldsim" ctl "$1/fieldsim.sock" stats |
        awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^requests=/) { sub(/requests=/, "", $i); n += $i } }
             END { print n + 0 }'
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
machine_ticks() {  # all CPU ticks of the machine, and its idle ones (idle + iowait)
    awk '$1 == "cpu" { for (i = 2; i <= NF; i++) all += $i; print all, $5 + $6; exit }' /proc/stat
}

# The launcher starts one port thread every 60 ms; measure once they all run.
sleep $((ports * 60 / 1000 + 3))
threads=0
if [ "$driver_run" = 1 ]; then
    kill -0 "$driver" 2>/dev/null || { echo "the driver ended:" >&2; cat "$work/driver.log" >&2; exit 1; }
    # A port thread starts once the one before has opened its table view: on a server each view
    # is a connection of its own, so the last ports may come later. Wait for them (up to 2 min).
    for _ in $(seq 240); do
        threads=$(awk '/^Threads:/ { print $2 }' "/proc/$driver/status")
        [ "$threads" -gt "$ports" ] && break
        sleep 0.5
    done
    threads=$(awk '/^Threads:/ { print $2 }' "/proc/$driver/status")
fi
# The server's processes on this machine: the backends of the driver's connections, and every
# process pg_stat_activity lists (background workers included), found once before the
# measurement. Their CPU is summed from /proc; a pid that is not a postgres process here (a
# server on another machine) counts nothing.
backend_pids=()
server_pids=()
if [ -n "$pg_app" ]; then
    mapfile -t backend_pids < <(psql "$one_table" -XAtq -c \
        "SELECT pid FROM pg_stat_activity WHERE application_name = '$pg_app'")
    mapfile -t server_pids < <(psql "$one_table" -XAtq -c \
        "SELECT pid FROM pg_stat_activity WHERE pid <> pg_backend_pid()")
fi
pids_cpu_us() {  # PID...: the CPU of those that are postgres processes of this machine
    local sum=0 pid
    for pid in "$@"; do
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = postgres ] || continue
        sum=$((sum + $(cpu_us "$pid")))
    done
    echo "$sum"
}
snapshot() {  # the counters, as shell assignments with suffix $1
    echo "cpu$1=$(cpu_us "$driver") polls$1=$(polls "$work/field") t$1=$(now_ms)"
    echo "bcpu$1=$(pids_cpu_us "${backend_pids[@]}") scpu$1=$(pids_cpu_us "${server_pids[@]}")"
    echo "wchar$1=$(io_bytes "$driver" wchar) wbytes$1=$(io_bytes "$driver" write_bytes)"
    echo "fcpu$1=$(cpu_us "$field_pid") pfcpu$1=$(cpu_us "$peer_field_pid")"
    read -r all idle < <(machine_ticks)
    echo "mall$1=$all midle$1=$idle"
    if [ -n "$peer_pid" ]; then
        echo "pcpu$1=$(cpu_us "$peer_pid") ppolls$1=$(polls "$work/peerfield")"
    else
        echo "pcpu$1=0 ppolls$1=0"
    fi
}
eval "$(snapshot 0)"
if [ -n "$perf_out" ]; then
    perf record -q --call-graph dwarf,16384 -F 499 -p "$driver" -o "$perf_out" -- sleep "$seconds" >/dev/null 2>&1
else
    sleep "$seconds"
fi
eval "$(snapshot 1)"
hwm=0
rss=0
online_count=0
if [ "$driver_run" = 1 ]; then
    hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$driver/status")
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$driver/status")
    online=$("$bin/dravensil-table" watch --interval 10 2>/dev/null & watcher=$!; sleep 2; kill "$watcher"; wait "$watcher" 2>/dev/null || true)
    # The latest line of each device tells its state.
    online_count=$(awk '$2 == "device" { for (i = 4; i < NF; ++i) if ($i == "status") state[$3] = $(i + 1) }
                        END { for (d in state) n += state[d] == "0:"; print n + 0 }' <<<"$online")
fi
load=$(cut -d' ' -f1-3 /proc/loadavg)

if [ -n "$record" ]; then
    mkdir -p "$record"
    for ((p = 1; p <= ports; p++)); do
        for station in 1 2 3 4; do
            "$bin/fieldsim" ctl "$work/field/fieldsim.sock" count "COM$p:$station" off >/dev/null
            "$bin/fieldsim" ctl "$work/field/fieldsim.sock" set "COM$p:$station" hr 0 \
                $((p * 100 + station)) >/dev/null
        done
    done
    sleep 3
    "$bin/dravensil-host" close-driver >/dev/null 2>&1 || true
    for _ in $(seq 100); do kill -0 "$driver" 2>/dev/null || break; sleep 0.1; done
    for ((d = 1; d <= ports * 4; d++)); do
        cat "$work/report/temp/Dravensil_D$((d + 1))_"*.log 2>/dev/null |
            sed -n 's/^[0-9:.]*=//p' | head -200 >"$record/device-$d.frames" || true
    done
    python3 - "$KESTROVA_DEVTABLE" >"$record/records.txt" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
for driver, number, content in db.execute("SELECT driver, number, hex(content) FROM records ORDER BY 1, 2"):
    print(driver, number, content)
PY
fi

# What the pacing allows for one port of 4 answering devices on pseudo-terminals (bytes take no
# line time): a pass of 30 ms, and per device the reception steps of 5 ms until the reply is
# there (one, plus the slave's delay), frameDelay (5 ms) after the block and again after the good
# visit, and the 5 ms visit pause. The peer sleeps the same 20 ms per device: 15 after a good
# read and 5 after every visit.
awk -v c="$((cpu1 - cpu0))" -v n="$((polls1 - polls0))" -v w="$((t1 - t0))" \
    -v pc="$((pcpu1 - pcpu0))" -v pn="$((ppolls1 - ppolls0))" \
    -v fc="$((fcpu1 - fcpu0))" -v pfc="$((pfcpu1 - pfcpu0))" \
    -v mall="$((mall1 - mall0))" -v midle="$((midle1 - midle0))" -v cores="$(nproc)" \
    -v wc="$((wchar1 - wchar0))" -v wb="$((wbytes1 - wbytes0))" \
    -v h="$hwm" -v r="$rss" -v o="$online_count" -v ports="$ports" -v d="$((ports * 4))" \
    -v load="$load" -v changing="$changing" -v delay="$delay" -v comm="${comm[*]:-none}" \
    -v threads="$threads" -v driver_run="$driver_run" \
    -v bc="$((bcpu1 - bcpu0))" -v sc="$((scpu1 - scpu0))" -v nb="${#backend_pids[@]}" \
    -v ns="${#server_pids[@]}" -v engine="${pg_app:+postgresql}" -v result="$one_table" 'BEGIN {
    if (engine == "") engine = "sqlite"
    steps = int(delay / 5) + 1
    pass_ms = 30 + 4 * (steps * 5 + 5 + 5 + 5)
    allowed = ports * 4 * 1000 / pass_ms
    printf "ports %d, devices %d (%s changing), slave delay %d ms, %s, comm window %s\n",
           ports, d, changing, delay, (driver_run ? "driver threads " threads : "peer alone"), comm
    printf "load average at the end: %s\n", load
    printf "machine: %.1f %% idle of %d cores; fieldsim took %.1f %% of one core (driver'"'"'s field), %.1f %% (peer'"'"'s)\n",
           (mall > 0 ? midle * 100 / mall : 0), cores, fc / 10 / w, pfc / 10 / w
    if (driver_run) {
        printf "driver: %d polls in %d ms = %.0f per second (pacing allows %.0f: %.1f %%)\n",
               n, w, n * 1000 / w, allowed, n * 1000 / w * 100 / allowed
        printf "driver CPU per poll: %.1f us   share of one core: %.1f %%\n", (n > 0 ? c / n : 0), c / 10 / w
    }
    if (pn > 0) {
        printf "peer:   %d polls = %.0f per second (pacing allows %.0f: %.1f %%), CPU per poll: %.1f us\n",
               pn, pn * 1000 / w, allowed, pn * 1000 / w * 100 / allowed, pc / pn
        if (driver_run && n > 0)
            printf "ratio driver / peer CPU per poll: %.2f\n", (c / n) / (pc / pn)
    }
    if (!driver_run)
        exit
    printf "driver bytes written per poll: %.0f handed to write calls, %.0f sent to the disk\n",
           (n > 0 ? wc / n : 0), (n > 0 ? wb / n : 0)
    printf "peak RSS (VmHWM): %.1f MB   RSS now: %.1f MB   (target below 64 MB)\n", h / 1024, r / 1024
    printf "devices online at the end: %d of %d\n", o, d
    if (engine == "postgresql") {
        printf "table on PostgreSQL: %d backends of the driver took %.1f us per poll (%.1f %% of one core); %d server processes in all %.1f us per poll\n",
               nb, (n > 0 ? bc / n : 0), bc / 10 / w, ns, (n > 0 ? sc / n : 0)
        if (nb == 0 || bc == 0)
            printf "  (no CPU of the driver'"'"'s backends found: is the server on another machine?)\n"
    }
    if (result != "") {
        split(load, l, " ")
        printf "RESULT %s driver_us=%.1f backends_us=%.1f server_us=%.1f total_us=%.1f polls_s=%.0f online=%d load=%s\n",
               engine, (n > 0 ? c / n : 0), (n > 0 ? bc / n : 0), (n > 0 ? sc / n : 0),
               (n > 0 ? (c + bc) / n : 0), n * 1000 / w, o, l[1]
    }
}'
