#!/usr/bin/env bash
# Solves every example with two builds of the furnace command and compares the
# converged variables (solve --json): the same names in the same order, each
# value within 1e-9 relative, both runs converged. Values that both lie below 1e-12 in
# magnitude (SI units; heat flows below 1e-3 W) are zero to the solver's
# precision and agree (a parameter or a mapping loss that converges to zero
# differs there only by rounding); heat flows that differ by less than 1e-3 W
# agree too.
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
  # ETHANE_PLANT states its inlet stream in plant terms.
  extra=()
  [ "$name" = ETHANE_PLANT ] && extra=(--steam-ratio 0.35)
  "${ref[@]}" --output-dir "$out/ref" solve --quiet --json "${extra[@]}" "$cfg" \
    >"$out/ref/$name.json" 2>"$out/ref/$name.log"
  ref_rc=$?
  "${cmd[@]}" --output-dir "$out/run" solve --quiet --json "${extra[@]}" "$cfg" \
    >"$out/run/$name.json" 2>"$out/run/$name.log"
  run_rc=$?
  if [ $ref_rc -ne 0 ] || [ $run_rc -ne 0 ]; then
    echo "compare-examples: $name: exit status $ref_rc (reference) and $run_rc" >&2
    rc=1
    continue
  fi
  # The variables of both JSON objects (host units, shortest round-trip numbers).
  if ! python3 - "$out/ref/$name.json" "$out/run/$name.json" >"$out/$name.diff" <<'PY'
import json, sys
ref, run = (json.load(open(f)) for f in sys.argv[1:3])
bad, worst = 0, 0.0
a, b = ref["variables"], run["variables"]
if not (ref["converged"] and run["converged"]):
    print("not converged"); bad += 1
if [v["name"] for v in a] != [v["name"] for v in b]:
    print(f"variables: {len(a)} in the reference, {len(b)} here, or in another order"); bad += 1
for x, y in zip(a, b):
    va, vb = x["value"], y["value"]
    if va is None or vb is None:
        if va != vb: print(f'{x["name"]}: {vb} against {va}'); bad += 1
        continue
    d, m = abs(va - vb), max(abs(va), abs(vb))
    # Heat flows are differences of enthalpy flows of megawatts (a mapping loss
    # near 0): a milliwatt, 1e-9 of a megawatt, is their rounding, in their
    # values and in their differences.
    heat = y.get("unit") == "W"
    floor = 1e-3 if heat else 1e-12
    if m > floor:
        worst = max(worst, d / m)
        if d > 1e-9 * m and not (heat and d <= floor):
            print(f'{x["name"]}: {vb!r} against {va!r} (relative {d / m:.3g})'); bad += 1
print(f"{len(b)} variables, largest relative difference {worst:.3g}")
sys.exit(1 if bad else 0)
PY
  then
    echo "compare-examples: $name differs:" >&2
    head -20 "$out/$name.diff" >&2
    rc=1
  else
    echo "compare-examples: $name agrees ($(tail -1 "$out/$name.diff"))"
  fi
done
exit $rc
