#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and runs the installed
# command from another directory on the installed example.
set -euo pipefail
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
cd /
env -u FURNACE_DATA "$prefix/bin/furnace" --output-dir "$prefix/out" solve --quiet \
    "$prefix/share/furnace/examples/ETHANE.CFG" | grep -q "converged after 6 iterations"
"$prefix/bin/furnace" --version | grep -q "data: $prefix/share/furnace/data"
test -f "$prefix/include/furnace/host_api.h"
test -f "$prefix/include/furnace/furnace_program.h"
test -f "$prefix/include/furnace_host/host.h"
# Only the libraries that are used are linked.
for lib in "$prefix"/lib*/libfurnace_*.so "$prefix/bin/furnace"; do
  if readelf -d "$lib" | grep -E "NEEDED.*(yaml|cvodes|sunlinsolklu)"; then
    echo "$lib links a library it does not use" >&2
    exit 1
  fi
  if readelf -d "$lib" | grep -E "R(UN)?PATH" | grep -q "$build"; then
    echo "$lib finds its libraries in the build tree" >&2
    exit 1
  fi
done
