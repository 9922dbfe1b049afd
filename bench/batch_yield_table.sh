#!/usr/bin/env bash
# The yield table of the ethane plant example as furnace batch runs it on every
# core it may use: COT 800-870 C (25 values) x steam ratio 0.25-0.6 (20) x feed
# rate 2600 kg/h +-20 % (20), 10,000 cases. Prints the wall time, the cases
# converged and not, and cases per second per core. Pin it to choose the cores:
#
#   taskset -c 3-5 bash bench/batch_yield_table.sh [BUILD_DIR] [CASES]
#
# CASES (10000) takes the first CASES rows of the table.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
limit=${2:-10000}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d /tmp/furnace-yield-table.XXXXXX)
trap 'rm -rf "$dir"' EXIT
awk -v limit="$limit" 'BEGIN {
  print "COIL_OUTLET_TEMP[C],STEAM_HC_RATIO,FEED_ETHANE_RATE[KG/H]"
  n = 0
  for (i = 0; i < 25; i++) for (j = 0; j < 20; j++) for (k = 0; k < 20; k++) {
    if (n++ >= limit) exit
    printf "%.6g,%.6g,%.6g\n", 800 + 70 * i / 24, 0.25 + 0.35 * j / 19, 2080 + 1040 * k / 19
  }
}' >"$dir/cases.csv"
cores=$(nproc)
start=$(date +%s.%N)
"$build/bin/furnace" --output-dir "$dir" batch "$source_dir/examples/ETHANE_PLANT.CFG" \
  --cases "$dir/cases.csv" --out "$dir/results.csv" --quiet >"$dir/said.txt" 2>"$dir/errors.txt" ||
  true
end=$(date +%s.%N)
cat "$dir/said.txt"
awk -F, -v t0="$start" -v t1="$end" -v cores="$cores" 'NR > 1 {
    n++; if ($(NF - 3) == "yes") ok++; else bad++; solve += $NF
  } END {
    wall = t1 - t0
    printf "%d cases on %d cores in %.1f s: %d converged, %d not converged (reported)\n", n, cores, wall, ok, bad
    printf "%.2f cases per second per core; %.1f ms per case and core; %.1f ms per case solving (time_s)\n", n / wall / cores, 1000 * wall * cores / n, 1000 * solve / n
  }' "$dir/results.csv"
