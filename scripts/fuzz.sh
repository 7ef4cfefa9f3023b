#!/usr/bin/env bash
# Fuzzes the parsers of outside bytes with libFuzzer: builds the fuzz targets with clang
# (AddressSanitizer + UBSan + libFuzzer) in build/fuzz, then runs one target, or each in turn.
#
#   scripts/fuzz.sh [TARGET] [SECONDS]     TARGET: a name below or "all" (default); SECONDS per
#                                          target (default 60)
#
# Targets: standard_read extended_read write_command (the dialogues' reply forms through the
# scripted port), selftype_file, addon_entry, device_list, ini_reader, host_link.
# Each run starts from the seeds in fuzz/corpus/TARGET and keeps the inputs it finds in
# build/fuzz/corpus/TARGET. A crash, hang or leak is saved as fuzz/corpus/TARGET/crash-<hash>
# (timeout-, leak-, oom-): commit it with the fix, and the replay test of the normal build
# (ctest -L fuzz) runs it from then on. Installs clang and libFuzzer's runtime if missing.
set -euo pipefail
cd "$(dirname "$0")/.."
all=(standard_read extended_read write_command selftype_file addon_entry device_list ini_reader
     host_link)
target=${1:-all}
seconds=${2:-60}
if [ "$target" = all ]; then
    targets=("${all[@]}")
elif [[ " ${all[*]} " == *" $target "* ]]; then
    targets=("$target")
else
    echo "fuzz.sh: unknown target '$target' (one of: ${all[*]}, all)" >&2
    exit 2
fi
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "fuzz.sh: SECONDS must be a number" >&2; exit 2; }

bash scripts/install-deps.sh clang libclang-rt-dev
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DDRAVENSIL_FUZZ=ON "-DDRAVENSIL_SANITIZE=address;undefined;fuzzer-no-link"
cmake --build build/fuzz --target "${targets[@]/#/fuzz_}"

failed=()
for t in "${targets[@]}"; do
    mkdir -p "build/fuzz/corpus/$t"
    echo "== fuzz_$t for ${seconds} s"
    if ! "build/fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
            -artifact_prefix="fuzz/corpus/$t/" "build/fuzz/corpus/$t" "fuzz/corpus/$t"; then
        failed+=("$t")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz.sh: inputs that fail were saved under fuzz/corpus/ for: ${failed[*]}" >&2
    exit 1
fi
echo "fuzz.sh: no failure in ${targets[*]}"
