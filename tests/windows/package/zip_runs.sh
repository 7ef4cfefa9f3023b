#!/usr/bin/env bash
# The Windows zip as a user unpacks it: every program in it answers --version under Wine with
# nothing but the zip's own files (no search path into the toolchain), and every DLL a program
# imports that the toolchain has is in the zip.
# Usage: zip_runs.sh SOURCE_DIR BUILD_DIR   (Wine's prefix from the environment)
set -euo pipefail
source_dir=$1 build_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
zip=$(bash "$source_dir/scripts/package-windows.sh" --from-build "$build_dir" --out "$work/out" |
      tail -n1)
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
dir=$(echo "$work"/unpacked/dravensil-*-win64)
version=$(sed -n 's/^project(Dravensil VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
test -s "$dir/README.txt" && grep -q '^## On Windows' "$dir/README.txt"
test -f "$dir/examples/demo-devices.toml"
status=0
count=0
for exe in "$dir"/*.exe; do
    program=$(basename "$exe" .exe)
    count=$((count + 1))
    for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p'); do
        if [ "$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")" != "$dll" ] &&
           [ ! -f "$dir/$dll" ]; then
            echo "FAIL: $program.exe imports $dll, which the zip lacks" >&2
            status=1
        fi
    done
    answer=$(cd "$dir" && env -u WINEPATH wine "./$program.exe" --version </dev/null | tr -d '\r')
    if [ "$answer" != "$program $version" ]; then
        echo "FAIL: $program.exe --version answered \"$answer\"" >&2
        status=1
    fi
done
[ "$count" -ge 2 ] || { echo "FAIL: only $count programs in the zip" >&2; status=1; }
exit $status
