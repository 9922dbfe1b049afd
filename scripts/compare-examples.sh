#!/usr/bin/env bash
# Solves every example with two builds of the furnace command and compares the
# converged variables: the same names in the same order, each value within
# 1e-9 relative, both runs converged. Values that both lie below 1e-12 in
# magnitude (SI units) are zero to the solver's precision and agree (a
# parameter that converges to zero differs there only by rounding).
#
#   scripts/compare-examples.sh OUT_DIR REFERENCE_COMMAND... -- COMMAND...
#
# e.g. scripts/compare-examples.sh build-windows-all/compare build/bin/furnace -- \
#        /usr/lib/wine/wine64 build-windows-all/bin/furnace.exe
# Exit status 0 when every example agrees, 1 otherwise.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$1
shift
ref=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do ref+=("$1"); shift; done
[ $# -gt 0 ] && shift
cmd=("$@")
if [ ${#ref[@]} -eq 0 ] || [ ${#cmd[@]} -eq 0 ]; then
  echo "usage: $0 OUT_DIR REFERENCE_COMMAND... -- COMMAND..." >&2
  exit 2
fi
mkdir -p "$out/ref" "$out/run"
rc=0
for cfg in "$root"/examples/*.CFG; do
  name=$(basename "$cfg" .CFG)
  "${ref[@]}" --output-dir "$out/ref" solve --all --quiet --digits 17 "$cfg" \
    >"$out/ref/$name.txt" 2>"$out/ref/$name.log"
  ref_rc=$?
  "${cmd[@]}" --output-dir "$out/run" solve --all --quiet --digits 17 "$cfg" \
    >"$out/run/$name.txt" 2>"$out/run/$name.log"
  run_rc=$?
  if [ $ref_rc -ne 0 ] || [ $run_rc -ne 0 ]; then
    echo "compare-examples: $name: exit status $ref_rc (reference) and $run_rc" >&2
    rc=1
    continue
  fi
  # Variable lines: number, name, value and the spec column.
  if ! awk '
    function abs(v) { return v < 0 ? -v : v }
    FNR == 1 { file++ }
    NF == 4 && $1 ~ /^[0-9]+$/ {
      if (file == 1) { name[$1] = $2; val[$1] = $3; n1++ }
      else {
        n2++
        if (!($1 in name) || name[$1] != $2) { print "variable " $1 ": " $2 " not in the reference"; bad++; next }
        a = val[$1] + 0; b = $3 + 0; d = abs(a - b); m = abs(a) > abs(b) ? abs(a) : abs(b)
        if (d > 1e-9 * m && m > 1e-12) {
          printf "%s: %.17g against %.17g (relative %.3g)\n", $2, b, a, d / m; bad++
        }
        if (m > 1e-12 && d / m > worst) worst = d / m
      }
    }
    END {
      if (n1 == 0 || n1 != n2) { print "variables: " n1 " in the reference, " n2 " here"; bad++ }
      printf "%d variables, largest relative difference %.3g\n", n2, worst
      exit bad > 0
    }' "$out/ref/$name.txt" "$out/run/$name.txt" >"$out/$name.diff"; then
    echo "compare-examples: $name differs:" >&2
    head -20 "$out/$name.diff" >&2
    rc=1
  else
    echo "compare-examples: $name agrees ($(tail -1 "$out/$name.diff"))"
  fi
done
exit $rc
