#!/usr/bin/env bash
# Hot standby takeover: two drivers on this machine (each with its own runtime folder, registry
# stand-in and host stand-in) share a device table on a private PostgreSQL server and reach the
# same fieldsim lines through tcp://. The leader is killed with SIGKILL N times (default 10); the
# killed driver is started again each time and becomes the standby.
#
#   bench/bench_takeover.sh [--bin DIR] [--kills N] [--settle S]
#
# DIR holds the programs (default build/dev/bin); S seconds of steady polling before each kill
# (default 3). Figures, from fieldsim's request log (which client sent each request, and when):
#   takeover  from the kill to the first request of a client not seen before it (min / median /
#             max over the kills)
#   gap       the longest time between two requests to the same station over the whole run:
#             the longest a device's values stood still
# and the machine's load average before and after. A benchmark, not a test: nothing fails on
# a figure.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bin=$here/build/dev/bin
kills=10
settle=3
while [ $# -gt 0 ]; do
    case $1 in
    --bin) bin=$(cd "$2" && pwd); shift 2 ;;
    --kills) kills=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    *) echo "usage: $0 [--bin DIR] [--kills N] [--settle S]" >&2; exit 2 ;;
    esac
done
for program in dravensil dravensil-host dravensil-table fieldsim; do
    [ -x "$bin/$program" ] || { echo "bench_takeover: no $bin/$program (build first)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/dravensil-takeover.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
    for m in a b; do
        [ -f "$work/driver-$m.pid" ] && kill -9 "$(cat "$work/driver-$m.pid")" 2>/dev/null || true
    done
    bash "$here/scripts/pg-cluster.sh" stop "$work/pg" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

now_ms() { date +%s%3N; }

# Waits up to $3 seconds for a line containing $2 in file $1.
wait_for() {
    local end=$((SECONDS + $3))
    until grep -q -- "$2" "$1" 2>/dev/null; do
        [ $SECONDS -lt $end ] || { echo "bench_takeover: no \"$2\" in $1" >&2; cat "$1" >&2; exit 1; }
        sleep 0.05
    done
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
bash "$here/scripts/pg-cluster.sh" start "$work/pg" >/dev/null
uri=$(cat "$work/pg/uri")

mkdir -p "$work/report"
"$bin/fieldsim" --dir "$work/field" --registry "$work/registry.ini" --report-path "$work/report/" \
    --request-log "$work/requests.log" \
    --port COM3 --listen tcp://127.0.0.1:0 --station 1 --station 2 \
    --port COM4 --listen tcp://127.0.0.1:0 --station 1 --station 2 >"$work/fieldsim.out" 2>&1 &
pids+=($!)
disown $!
wait_for "$work/fieldsim.out" "fieldsim ready" 10

env_of() {
    echo "ULMAR_REGISTRY=$work/registry-$1.ini KESTROVA_RUNTIME_DIR=$work/run-$1 KESTROVA_DEVTABLE=$uri QT_QPA_PLATFORM=offscreen"
}
for m in a b; do
    { cat "$work/registry.ini"; printf '\n[HKEY_LOCAL_MACHINE\\Software\\Dravensil]\nStandby=1\n'; } \
        >"$work/registry-$m.ini"
done

{
    echo 'driver = "Dravensil"'
    number=1
    for port in COM3 COM4; do
        for station in 1 2; do
            cat <<DEVICE

[[device]]
number = $number
station = $station
areaKind = 0x4
unitSelector = 2
replyTimeout = 300
count = 2
enabled = 1
period = 1
radioAddress = "12,3"
portPath = '\\\\.\\$port'
baudRate = 9600
dataBits = 8
stopBits = 1.0
parity = "NONE"
failLimit = 2
DEVICE
            number=$((number + 1))
        done
    done
} >"$work/devices.toml"
env $(env_of a) "$bin/dravensil-table" --table "$uri" init >/dev/null
env $(env_of a) "$bin/dravensil-table" --table "$uri" import "$work/devices.toml" >/dev/null

for m in a b; do
    env $(env_of $m) "$bin/dravensil-host" --language 1 >"$work/host-$m.out" 2>&1 &
    pids+=($!)
    disown $!
    wait_for "$work/host-$m.out" "ready" 10
done

# Starts driver $1 with its output in a file of its own, named in $out.
run=0
out=
start_driver() {
    run=$((run + 1))
    out="$work/driver-$1.$run.out"
    env $(env_of "$1") "$bin/dravensil" >"$out" 2>&1 &
    echo $! >"$work/driver-$1.pid"
    disown $!
}

start_driver a
wait_for "$out" "Leads since" 20
start_driver b
wait_for "$out" "standby: waits" 20
leader=a
standby=b

takeovers=()
for i in $(seq 1 "$kills"); do
    sleep "$settle"
    killed=$(now_ms)
    kill -9 "$(cat "$work/driver-$leader.pid")"
    took=""
    end=$((SECONDS + 30))
    while [ -z "$took" ]; do
        took=$(awk -v k="$killed" '$4 != "refused" {
                   if ($1 <= k) seen[$3] = 1; else if (!($3 in seen)) { print $1 - k; exit } }' \
               "$work/requests.log")
        [ -n "$took" ] || { [ $SECONDS -lt $end ] || { echo "bench_takeover: no takeover" >&2; exit 1; }; sleep 0.05; }
    done
    takeovers+=("$took")
    echo "kill $i: $leader killed, $standby polls after $took ms"
    start_driver "$leader"
    wait_for "$out" "standby: waits" 20
    previous=$leader
    leader=$standby
    standby=$previous
done
sleep "$settle"

sorted=$(printf '%s\n' "${takeovers[@]}" | sort -n)
count=${#takeovers[@]}
min=$(echo "$sorted" | head -n 1)
max=$(echo "$sorted" | tail -n 1)
median=$(echo "$sorted" | awk -v n="$count" '{ v[NR] = $1 } END {
    if (n % 2) print v[(n + 1) / 2]; else print (v[n / 2] + v[n / 2 + 1]) / 2 }')
gap=$(awk '$4 != "refused" { key = $2 ":" $6; if (key in last && $1 - last[key] > gap) { gap = $1 - last[key]; at = key } last[key] = $1 }
           END { printf "%d ms (station %s)", gap, at }' "$work/requests.log")
echo "takeover over $count kills: min $min ms, median $median ms, max $max ms"
echo "longest gap between requests to one station: $gap"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
