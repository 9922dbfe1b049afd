#!/usr/bin/env bash
# Installs, builds, and runs the main job on the bundled ethane example: the block is
# created, initialised and solved, the results summary printed, then its furnace
# report is shown.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
mkdir -p out
./build/bin/furnace --output-dir out solve examples/ETHANE.CFG
echo
echo "Furnace report (out/furnace.rpt):"
cat out/furnace.rpt
