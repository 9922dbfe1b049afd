#!/usr/bin/env bash
# Style checks over the tree: clang-format (every source file formatted) and
# clang-tidy (.clang-tidy over the product sources). Uses the build/ tree of
# scripts/build.sh for the compile commands, configuring it when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
command -v clang-format >/dev/null || need+=(clang-format)
command -v run-clang-tidy >/dev/null || command -v run-clang-tidy-14 >/dev/null || need+=(clang-tidy)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
[ -f build/compile_commands.json ] || bash scripts/build.sh
cmake -S . -B build >/dev/null
cmake --build build --target format-check
cmake --build build --target tidy
echo "style checks passed"
