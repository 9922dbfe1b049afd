#!/usr/bin/env bash
# Builds the whole project for 64-bit Windows and runs it under Wine: the unit
# tests (one CTest test per test program), the checks of the three DLLs'
# export and import tables, and the four examples, whose converged variables
# must match those of the Linux build.
#
#   scripts/test-windows.sh [BUILD_DIR]       # default: build-windows-all/
#
# Environment:
#   FURNACE_WINDOWS_DEPS  prefix of the libraries built for Windows (default
#                         ~/.cache/furnace-windows-deps; built when missing)
#   FURNACE_LINUX_BUILD   the Linux build whose furnace command is the
#                         reference of the examples (default build/; built
#                         when it has no furnace command)
#   FURNACE_JOBS          parallel jobs (default 4)
# Exit status 0 when everything passes, 1 otherwise.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-windows-all}
mkdir -p "$build"
build=$(cd "$build" && pwd)
deps=${FURNACE_WINDOWS_DEPS:-$HOME/.cache/furnace-windows-deps}
linux_build=${FURNACE_LINUX_BUILD:-$root/build}
jobs=${FURNACE_JOBS:-4}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
need=(wine64 g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
      mingw-w64-tools cmake ninja-build)
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "test-windows: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

start=$(date +%s)
bash "$root/scripts/build-windows-deps.sh" "$deps"

# ------------------------------------------------------------------- build
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DFURNACE_WINDOWS_DEPS="$deps" \
  -DFURNACE_PLUGIN_ONLY=OFF \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" >"$build/configure.log" ||
  { tail -30 "$build/configure.log" >&2; exit 1; }
cmake --build "$build" -j "$jobs"
echo "test-windows: built in $(( $(date +%s) - start )) s"

if [ ! -x "$linux_build/bin/furnace" ]; then
  echo "test-windows: building the Linux reference in $linux_build"
  bash "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$linux_build" -j "$jobs" --target furnace furnace_block furnace_sim
fi

# -------------------------------------------------------------------- Wine
# A fresh prefix under the build directory; the wineserver runs persistently
# with its output detached, so that Wine's services do not hold the output
# pipe of the tests open.
export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
cleanup() { "$wineserver" -k >/dev/null 2>&1 || true; }
trap cleanup EXIT
"$wineserver" -p </dev/null >/dev/null 2>&1
timeout 300 "$wine" wineboot --init </dev/null >/dev/null 2>&1

# The furnace program's COM server, registered as an installer would.
# Wine sees the file system under drive Z:.
sim_dll="Z:$(cd "$build/bin" && pwd)/furnace_sim.dll"
sim_dll=${sim_dll//\//\\}
timeout 120 "$wine" regsvr32 /s "$sim_dll" </dev/null >/dev/null 2>&1 ||
  { echo "test-windows: regsvr32 furnace_sim.dll failed" >&2; exit 1; }

rc=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 </dev/null || rc=1

bash "$root/scripts/compare-examples.sh" "$build/compare" "$linux_build/bin/furnace" -- \
  timeout 600 "$wine" "$build/bin/furnace.exe" </dev/null || rc=1

echo "test-windows: $( [ $rc = 0 ] && echo passed || echo FAILED ) in $(( $(date +%s) - start )) s"
exit $rc
