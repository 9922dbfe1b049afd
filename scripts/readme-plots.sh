#!/usr/bin/env bash
# Draws the pictures of the README's tour of profiles, case studies and run
# length with the furnace command of the build tree: the profile along the coil
# (and, beside it, along the exchanger: ethane-profile_exchangers.png), a COT
# sweep and a 90-day run length of the ethane example.
# Usage: scripts/readme-plots.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
furnace="$build/bin/furnace"
[ -x "$furnace" ] || { echo "no $furnace: build first (scripts/build.sh)" >&2; exit 1; }
out=docs/images
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
"$furnace" --output-dir "$work" profile examples/ETHANE.CFG \
  --csv "$out/ethane-profile.csv" --plot "$out/ethane-profile.png" >/dev/null
"$furnace" --output-dir "$work" sweep examples/ETHANE.CFG \
  --vary COIL_OUTLET_TEMP=800:870:15C \
  --report SEVERITY_CONVERSION --report YIELD_ETHYLENE --report MAX_TMT --report COIL_DP \
  --quiet --csv "$out/ethane-cot-sweep.csv" --plot "$out/ethane-cot-sweep.png"
"$furnace" --output-dir "$work" runlength examples/ETHANE.CFG --days 90 \
  --limit MAX_TMT=1100C --limit COIL_DP=2kg/cm2 \
  --report MAX_TMT --report RADIANT_WALL_TEMP --report COIL_DP --report YIELD_ETHYLENE \
  --report COKE_THICKNESS \
  --quiet --csv "$out/ethane-runlength.csv" --plot "$out/ethane-runlength.png"
ls -l "$out"
