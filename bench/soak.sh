#!/usr/bin/env bash
# Soak run of the real driver against many simulated ports with random faults and writes; see
# bench/soak.py for what it does and reports. Run by hand, never by ctest.
#
#   bench/soak.sh [--bin DIR] [--minutes M | --seconds S] [--ports P] [--devices D] [--seed N]
#                 [--writes-log FILE] [--keep]
exec python3 "$(dirname "${BASH_SOURCE[0]}")/soak.py" "$@"
