#!/usr/bin/env bash
# The bash completions of dravensil-table and fieldsim, driven the way bash drives them
# (COMP_WORDS split at blanks and colons, COMP_LINE, COMP_POINT), against a real table and a
# running fieldsim.
#   completion_test.sh SOURCE_DIR BIN_DIR
set -uo pipefail
source_dir=$1
export PATH="$2:$PATH"
work=$(mktemp -d "${TMPDIR:-/tmp}/dravensil-completion-XXXXXX")
fieldsim_pid=""
cleanup() {
    [ -n "$fieldsim_pid" ] && kill "$fieldsim_pid" 2>/dev/null && wait "$fieldsim_pid"
    rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=/dev/null
source "$source_dir/tools/dravensil-table/completion.bash"
# shellcheck source=/dev/null
source "$source_dir/tools/fieldsim/completion.bash"

failures=0
# expect FUNCTION "LINE" "EXPECTED COMPLETIONS": completes at the end of LINE.
expect() {
    local function=$1 line=$2 expected=$3
    COMP_LINE=$line
    COMP_POINT=${#line}
    # bash splits the line at blanks and at the colons of COMP_WORDBREAKS, keeping the colons.
    local spaced=${line//:/ : }
    read -ra COMP_WORDS <<<"$spaced"
    [[ $line == *" " || $line == *: ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    "$function"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' ')
    if [ "$got" != "$expected" ]; then
        echo "FAIL: '$line' completes to '$got', not '$expected'"
        failures=$((failures + 1))
    fi
}

table="$work/devtable.sqlite3"
dravensil-table --table "$table" init >/dev/null
cat >"$work/devices.toml" <<'TOML'
driver = "Dravensil"
[[device]]
number = 3
station = 1
areaKind = 0x4
portPath = '\\.\COM3'
[[device]]
number = 12
station = 2
areaKind = 0x4
portPath = '\\.\COM3'
TOML
dravensil-table --table "$table" import "$work/devices.toml" >/dev/null

expect _dravensil_table "dravensil-table wr" "write-request"
expect _dravensil_table "dravensil-table --table $table ho" "hold"
expect _dravensil_table "dravensil-table --table $table hold " "12 3"
expect _dravensil_table "dravensil-table --table $table hold 1" "12"
expect _dravensil_table "dravensil-table --table $table hold 12 " "off on"
expect _dravensil_table "dravensil-table write-request 0 --" "--bytes --mask --start"
expect _dravensil_table "dravensil-table import $work/dev" "$work/devices.toml"
expect _dravensil_table "dravensil-table --dr" "--driver"
expect _dravensil_table "dravensil-table st" "stats"
expect _dravensil_table "dravensil-table --table $table stats --" "--port --watch"
expect _dravensil_table "dravensil-table --table $table stats --port " "COM3"
expect _dravensil_table "dravensil-table co" "copy"
expect _dravensil_table "dravensil-table copy $work/devi" "$work/devices.toml"
expect _dravensil_table "dravensil-table copy $table $work/devi" "$work/devices.toml"

fieldsim --dir "$work/field" --port COM3 --station 1 --station 2 --port COM4 --station 7 \
    >"$work/fieldsim.log" 2>&1 &
fieldsim_pid=$!
for _ in $(seq 100); do
    grep -q "fieldsim ready" "$work/fieldsim.log" && break
    sleep 0.1
done
grep -q "fieldsim ready" "$work/fieldsim.log" || { cat "$work/fieldsim.log"; exit 1; }
sock="$work/field/fieldsim.sock"

expect _fieldsim "fieldsim --no" "--no-prefix"
expect _fieldsim "fieldsim c" "ctl"
expect _fieldsim "fieldsim ctl $work/field/" "$work/field/COM3 $work/field/COM4 $work/field/fieldsim.sock"
expect _fieldsim "fieldsim ctl $sock s" "set stats"
expect _fieldsim "fieldsim ctl $sock set " "COM3:1 COM3:2 COM4:7"
expect _fieldsim "fieldsim ctl $sock set COM3:" "1 2"
expect _fieldsim "fieldsim ctl $sock set COM3:1 " "co di hr ir"
expect _fieldsim "fieldsim ctl $sock fault COM4:7 c" "crc_corrupt"
expect _fieldsim "fieldsim ctl $sock fault COM4:7 delay 50 " "times"
expect _fieldsim "fieldsim ctl $sock reply-prefix COM3:2 o" "off on"

if [ "$failures" -ne 0 ]; then
    echo "$failures completion(s) wrong"
    exit 1
fi
echo "completions as expected"
