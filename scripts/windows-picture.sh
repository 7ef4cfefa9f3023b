#!/usr/bin/env bash
# A picture of dravensil.exe under Wine with live values in its native status window.
#
#   scripts/windows-picture.sh [--no-build] [FILE.png]
#                                  FILE.png defaults to build/windows/dravensil-window.png;
#                                  --no-build takes the programs as they are built
#
# Runs the demo's plant with the Windows driver (scripts/windows-plant.sh: fieldsim as Wine's
# COM3 and COM4, the demo's device table, the host's main window, dravensil.exe with its window shown),
# lets the driver poll for a few seconds while a tank level changes, and takes the screen with
# xwd. COM5 (a serial device server, served on Linux only) and COM6 (no line) show port
# failures. Installs xwd (x11-apps) and netpbm when missing; runs under its own Xvfb when there
# is no display.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=true
if [ "${1:-}" = --no-build ]; then
    build=false
    shift
fi
out=${1:-$repo/build/windows/dravensil-window.png}
case "$out" in /*) ;; *) out=$PWD/$out ;; esac

if [ -z "${DISPLAY:-}" ]; then
    options=()
    $build || options+=(--no-build)
    exec xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" "$0" "${options[@]}" "$out"
fi

missing=()
command -v xwd >/dev/null || missing+=(x11-apps)
command -v xwdtopnm >/dev/null || missing+=(netpbm)
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    echo "Installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
fi

# shellcheck source=scripts/windows-plant.sh
source "$repo/scripts/windows-plant.sh"
windows_plant_start windows-picture "$build" examples/demo-devices.toml
# A few poll passes, and a changing tank level, so that the counters and prompts are live.
for level in 1210 1225 1240; do
    "$linux_bin/fieldsim" ctl "$sock" set COM3:1 hr 0 "$level" >/dev/null
    sleep 2
done
mkdir -p "$(dirname "$out")"
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$out"
echo "Picture: $out"
