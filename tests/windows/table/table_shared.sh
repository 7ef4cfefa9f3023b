#!/usr/bin/env bash
# One table file for both systems. Each direction: one system's dravensil-table creates a table,
# imports the device list and stores records (a write request, bytes set by hand, a hold); then
# both systems' tools list the devices and show the records of that one file, and the two views
# must be the same, byte for byte.
# Usage: table_shared.sh WINDOWS_TABLE_EXE LINUX_TABLE DEVICE_LIST   (Wine's prefix from the
# environment)
set -euo pipefail
windows_exe=$1 linux_tool=$2 devices=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Wine's name of a file. winepath has once printed nothing for a file that was there: it is asked
# again, and a path it never gives ends the test with that reason.
windows_path() {
    local path=""
    for _ in 1 2 3; do
        path=$(winepath -w "$1") || true
        [ -n "$path" ] && break
        sleep 1
    done
    [ -n "$path" ] || { echo "winepath gave no Windows path for $1" >&2; return 1; }
    printf '%s\n' "$path"
}

# The Windows tool takes Windows paths and ends its lines with CR LF.
on_windows() {
    local table
    table=$(windows_path "$1")
    shift
    wine "$windows_exe" --table "$table" "$@" </dev/null | tr -d '\r'
}
on_linux() {
    local table=$1
    shift
    "$linux_tool" --table "$table" "$@" </dev/null
}

# What a reader sees of the table: the device list and the records the writes touched.
view() {
    local tool=$1 table=$2
    "$tool" "$table" list
    for record in 1 3 1001 3001 10000 1500 11500; do
        echo "record $record:"
        "$tool" "$table" show-record "$record"
    done
}

roundtrip() {
    local writer=$1 reader=$2 table=$work/$1.sqlite3
    "$writer" "$table" init >/dev/null
    "$writer" "$table" import "$devices" >/dev/null
    "$writer" "$table" write-request 1 --start 4 --bytes "12 34 56" --mask "FF 00 FF" >/dev/null
    "$writer" "$table" set-record 3 --at 1020 --bytes "DE AD BE EF 01 02 03 04" >/dev/null
    "$writer" "$table" hold 1500 on >/dev/null
    view "$writer" "$table" >"$work/$writer.view"
    view "$reader" "$table" >"$work/$reader.view"
    if ! diff -u "$work/$writer.view" "$work/$reader.view"; then
        echo "FAIL: the table written by $writer reads differently with $reader" >&2
        return 1
    fi
    # The view must show what was stored, or two empty views would pass.
    grep -q '电台12,3' "$work/$reader.view"
    grep -q '12 34 56' "$work/$reader.view"
    grep -q 'held' "$work/$reader.view"
    echo "the table written by $writer reads the same with $reader"
}

roundtrip on_windows on_linux
roundtrip on_linux on_windows
