#!/usr/bin/env bash
# The Windows package: build/windows-package/dravensil-VERSION-win64.zip with the programs, the
# MinGW DLLs they import (found in the toolchain; none while the programs are linked statically),
# the developer guide's "On Windows" section as README.txt and the example device list.
# Usage: scripts/package-windows.sh [--from-build DIR] [--out DIR]
#   Without --from-build it makes a Release build without the tests in build/windows-package
#   from the libraries scripts/test-windows.sh keeps in build/windows-deps (run that first).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=
out=$root/build/windows-package
while [ $# -gt 0 ]; do
    case $1 in
        --from-build) build=$(cd "$2" && pwd); shift 2 ;;
        --out) mkdir -p "$2" && out=$(cd "$2" && pwd); shift 2 ;;
        *) echo "usage: scripts/package-windows.sh [--from-build DIR] [--out DIR]" >&2; exit 2 ;;
    esac
done
version=$(sed -n 's/^project(Dravensil VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
compiler=x86_64-w64-mingw32-g++-posix
objdump=x86_64-w64-mingw32-objdump

if [ -z "$build" ]; then
    if [ ! -f build/windows-deps/prefix/lib/libsqlite3.a ]; then
        echo "package-windows: build/windows-deps has no SQLite for Windows;" \
             "run scripts/test-windows.sh once first" >&2
        exit 1
    fi
    build=$out
    cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$root/build/windows-deps/prefix" \
        -DDRAVENSIL_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build"
fi

name=dravensil-$version-win64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name/examples"

programs=()
for program in dravensil dravensil-table dravensil-host; do
    if [ -f "$build/bin/$program.exe" ]; then
        cp "$build/bin/$program.exe" "$stage/$name/"
        programs+=("$stage/$name/$program.exe")
    elif [ "$program" != dravensil ]; then
        echo "package-windows: $build/bin/$program.exe is missing" >&2
        exit 1
    fi
done

# The DLLs the programs import that the toolchain has, and theirs in turn. A DLL the toolchain
# does not have is Windows' own (KERNEL32.dll, USER32.dll, ...).
queue=("${programs[@]}")
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    for dll in $("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
        found=$("$compiler" -print-file-name="$dll")
        [ "$found" = "$dll" ] && continue
        [ -f "$stage/$name/$dll" ] && continue
        cp "$found" "$stage/$name/$dll"
        queue+=("$stage/$name/$dll")
    done
done

# The developer guide's section "On Windows", up to the next section of its level.
sed -n '/^## On Windows$/,/^## /{/^## /!p;/^## On Windows$/p}' docs/developer-guide.md >"$stage/$name/README.txt"
cp examples/demo-devices.toml "$stage/$name/examples/"

mkdir -p "$out"
rm -f "$out/$name.zip"
(cd "$stage" && cmake -E tar cf "$out/$name.zip" --format=zip "$name")
echo "$out/$name.zip"
