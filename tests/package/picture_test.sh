#!/usr/bin/env bash
# The README's picture command (scripts/run-demo.sh --picture) still makes a PNG of the status
# window from this build.
#   picture_test.sh SOURCE_DIR BIN_DIR
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/dravensil-picture-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$1/scripts/run-demo.sh" --bin "$2" --picture "$work/status-window.png" >"$work/demo.log" 2>&1 ||
    { cat "$work/demo.log"; exit 1; }
signature=$(head -c 8 "$work/status-window.png" | od -An -tx1 | tr -d ' \n')
[ "$signature" = 89504e470d0a1a0a ] || { echo "not a PNG: $signature"; exit 1; }
echo "picture made: $(du -k "$work/status-window.png" | cut -f1) KiB"
