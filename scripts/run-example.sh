#!/usr/bin/env bash
# Installs, builds, and runs the main job on the bundled ethane example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
mkdir -p out
./build/bin/furnace --output-dir out solve examples/ETHANE.CFG
