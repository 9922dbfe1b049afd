#!/usr/bin/env bash
# Cross-compiles the block library for 64-bit Windows with MinGW-w64 and checks
# the DLL: its export table is exactly the block's entry points and data area,
# ZUB_TLEWATER lies in a data section, and it imports from system DLLs only
# (the host's services are bound at load, none is imported). When Wine is
# installed, the DLL is also loaded and called beside a stand-in host (the
# load test below).
#
#   scripts/check-windows.sh [build-directory]     (default: build-windows)
#   scripts/check-windows.sh --check DLL            checks a DLL built elsewhere
#   scripts/check-windows.sh --self-test [dir]      the checks must reject a DLL
#                                                   built with every fault they know
#
# Installs the MinGW-w64 packages with apt-get when they are missing (as root,
# or through sudo). Exit status 0 when every check passes, 1 otherwise, 2 when
# the tools cannot be installed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mode=build
case "${1:-}" in
  --check) mode=check; dll_arg=${2:?"--check needs the DLL's path"} ;;
  --self-test) mode=self-test; build=${2:-$root/build-windows/self-test} ;;
  *) build=${1:-$root/build-windows} ;;
esac
triplet=x86_64-w64-mingw32
objdump=$triplet-objdump

# Exports of furnace_block.dll, in the order of src/plugin/furnace_block.def.
expected_exports=(ZUB_SPYRO_CREATE_CFG ZUB_SPYROMAK ZUB_SPYRO ZUB_SPYRO_DESTROY ZUB_CALLSPY
                  ZUB_ComInit ZUB_COMCALLSP6 ZUB_FULLPATH ZUB_SPYROSEV ZUB_TLEWATER)
data_exports=(ZUB_TLEWATER)
# DLLs the block library may import from (compared without regard to case):
# system DLLs only. The host's services are bound when the library is loaded,
# to whichever module provides them, never imported from a DLL named at link
# time.
allowed_dlls='^(kernel32\.dll|ole32\.dll|oleaut32\.dll|msvcrt\.dll|api-ms-win-crt-[a-z0-9-]+\.dll)$'

fail() { echo "check-windows: $*" >&2; exit 1; }

# ------------------------------------------------------------------ tools
need_tools() {
  local t
  for t in "$triplet-g++-posix" "$triplet-gcc-posix" "$triplet-dlltool" "$objdump"; do
    command -v "$t" >/dev/null 2>&1 || return 0
  done
  command -v cmake >/dev/null 2>&1 || return 0
  command -v ninja >/dev/null 2>&1 || return 0
  return 1
}
if need_tools; then
  packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
            mingw-w64-tools cmake ninja-build)
  echo "check-windows: installing ${packages[*]}"
  if [ "$(id -u)" = 0 ]; then
    sudo=()
  elif command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
  else
    echo "check-windows: the MinGW-w64 tools are missing and this user cannot install them" >&2
    exit 2
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q || exit 2
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${packages[@]}" || exit 2
  if need_tools; then
    echo "check-windows: the MinGW-w64 tools are still missing after apt-get" >&2
    exit 2
  fi
fi

# ------------------------------------------------------------------ checks
# check_dll DLL: every check on DLL, each failure reported; status 1 if any.
check_dll() {
  local dll=$1 dump status=0
  [ -f "$dll" ] || { echo "check-windows: no file $dll" >&2; return 1; }
  dump=$(mktemp)
  "$objdump" -p "$dll" >"$dump"
  problem() { echo "check-windows: $*" >&2; status=1; }

  # ---------------------------------------------------------------- exports
  # "[Ordinal/Name Pointer] Table" lists "[index] NAME" up to a blank line; the
  # index is the name's position in the export address table.
  names_table=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
                     on && /^[[:space:]]*$/ {exit}
                     on {gsub(/[][]/, " "); print $1, $2}' "$dump")
  exported=$(printf '%s\n' "$names_table" | awk 'NF == 2 {print $2}' | sort)
  want=$(printf '%s\n' "${expected_exports[@]}" | sort)
  if [ "$exported" != "$want" ]; then
    problem "the export table of $(basename "$dll") is not the block's list"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$exported") | sed -n 's/^< /  missing: /p; s/^> /  unexpected: /p' >&2 || true
  fi
  # The module-definition file and this list must agree, or the next build drifts.
  def_names=$(awk '/^EXPORTS/ {on = 1; next} on && NF {print $1}' "$root/src/plugin/furnace_block.def" | sort)
  [ "$def_names" = "$want" ] || problem "src/plugin/furnace_block.def does not list exactly the block's exports"

  # A data export must lie in a section that holds no code.
  image_base=$(awk '$1 == "ImageBase" {print $2; exit}' "$dump")
  sections=$("$objdump" -h "$dll" |
    awk '/^ *[0-9]+ / {name = $2; size = $3; vma = $4; getline
                       print name, size, vma, ($0 ~ /CODE/ ? "code" : "data")}')
  for name in "${data_exports[@]}"; do
    index=$(awk -v n="$name" '$2 == n {print $1}' <<<"$names_table")
    [ -n "$index" ] || continue
    rva=$(awk -v i="$index" '/Export RVA/ {gsub(/[][]/, " "); if ($1 == i) {print $(NF - 2); exit}}' \
      "$dump")
    [ -n "$rva" ] || { problem "no address of the export $name"; continue; }
    address=$((16#$image_base + 16#$rva))
    kind=""
    while read -r sname ssize svma skind; do
      if ((address >= 16#$svma && address < 16#$svma + 16#$ssize)); then
        kind="$skind $sname"
      fi
    done <<<"$sections"
    case "$kind" in
      data\ *) ;;
      code\ *) problem "$name is exported from the code section ${kind#code }" ;;
      *) problem "$name (RVA 0x$rva) lies in no section" ;;
    esac
  done

  # ---------------------------------------------------------------- imports
  dlls=$(awk '/DLL Name:/ {print $3}' "$dump")
  for d in $dlls; do
    grep -qE "$allowed_dlls" <<<"${d,,}" || problem "imports from $d"
  done
  # No host service is taken from an import table, and whatever is taken from a
  # DLL named like our host is at least a service that host_api.h declares.
  # (The declared name is the first identifier followed by "(", "[" or ";".)
  host_names=$(awk '/^HOST_API / && match($0, /[A-Za-z_][A-Za-z_0-9]* *[(\[;]/) {
                      name = substr($0, RSTART, RLENGTH); sub(/ *[(\[;]$/, "", name); print name}' \
    "$root/include/host_api.h" | sort -u)
  imported=$(awk '/DLL Name:/ {dll = $3; next}
                  dll != "" && /^[[:space:]]*$/ {dll = ""; next}
                  dll != "" && $1 != "vma:" {print dll, $NF}' "$dump")
  while read -r d sym; do
    [ -n "$sym" ] || continue
    if [ "${d,,}" = furnace_host.dll ]; then
      grep -qx "$sym" <<<"$host_names" || problem "takes $sym from the host, which host_api.h does not declare"
    elif grep -qx "$sym" <<<"$host_names"; then
      problem "imports the host service $sym from $d"
    fi
  done <<<"$imported"

  rm -f "$dump"
  if [ "$status" = 0 ]; then
    echo "check-windows: $(basename "$dll") exports ${#expected_exports[@]} names as intended and imports from: $(tr '\n' ' ' <<<"$dlls")"
  fi
  return "$status"
}

# -------------------------------------------------------------- self-test
# A DLL with every fault the checks look for: an internal name exported, an
# export missing, the data area exported from code, an import from a DLL that
# is not allowed, a host routine that host_api.h does not declare. The checks
# must report each of them, and the block library's .def must still agree.
self_test() {
  mkdir -p "$build"
  cat >"$build/faulty.c" <<'C'
#include <windows.h>
__declspec(dllimport) void HUV_NOT_A_SERVICE(void);
void ZUB_TLEWATER(void) { MessageBoxA(0, "", "", 0); HUV_NOT_A_SERVICE(); }
void zub_internal_helper(void) {}
void ZUB_SPYRO_CREATE_CFG(void) {} void ZUB_SPYROMAK(void) {} void ZUB_SPYRO(void) {}
void ZUB_SPYRO_DESTROY(void) {} void ZUB_CALLSPY(void) {} void ZUB_ComInit(void) {}
void ZUB_COMCALLSP6(void) {} void ZUB_FULLPATH(void) {}
C
  cat >"$build/faulty.def" <<'DEF'
LIBRARY faulty.dll
EXPORTS
    ZUB_SPYRO_CREATE_CFG
    ZUB_SPYROMAK
    ZUB_SPYRO
    ZUB_SPYRO_DESTROY
    ZUB_CALLSPY
    ZUB_ComInit
    ZUB_COMCALLSP6
    ZUB_FULLPATH
    ZUB_TLEWATER
    zub_internal_helper
DEF
  printf 'LIBRARY furnace_host.dll\nEXPORTS\n    HUV_NOT_A_SERVICE\n' >"$build/host.def"
  "$triplet-dlltool" --machine i386:x86-64 --input-def "$build/host.def" \
    --dllname furnace_host.dll --output-lib "$build/libhost.dll.a"
  "$triplet-gcc-posix" -shared -o "$build/faulty.dll" "$build/faulty.c" "$build/faulty.def" \
    "$build/libhost.dll.a" -luser32
  local out rc=0
  out=$(check_dll "$build/faulty.dll" 2>&1) || rc=$?
  printf '%s\n' "$out"
  local expect missing=0
  for expect in "missing: ZUB_SPYROSEV" "unexpected: zub_internal_helper" \
                "ZUB_TLEWATER is exported from the code section .text" \
                "imports from USER32.dll" "imports from furnace_host.dll" \
                "takes HUV_NOT_A_SERVICE from the host, which host_api.h does not declare"; do
    grep -qF -- "$expect" <<<"$out" || { echo "self-test: not reported: $expect" >&2; missing=1; }
  done
  [ "$rc" = 1 ] || { echo "self-test: a faulty DLL passed the checks (status $rc)" >&2; missing=1; }
  [ "$missing" = 0 ] && echo "self-test: every fault of the faulty DLL was reported"
  return "$missing"
}

# -------------------------------------------------------------- load test
# With Wine present, the DLL is loaded and called as the host would: a
# stand-in furnace_host.dll (storage, a TEQ_WRITELN that keeps its lines, every
# other service an empty routine) and a program that resolves every export and
# calls the entry points that need no configuration. Without Wine: skipped.
find_wine() {
  local w
  for w in wine64 /usr/lib/wine/wine64 wine; do
    command -v "$w" >/dev/null 2>&1 && { echo "$w"; return 0; }
  done
  return 1
}

load_test() {
  local dir=$1 dll=$2 wine
  if ! wine=$(find_wine); then
    echo "check-windows: no Wine; the load test is skipped"
    return 0
  fi
  local run="$dir/load-test"
  mkdir -p "$run"
  cat >"$run/stub_host.c" <<'C'
/* A stand-in for furnace_host.dll: storage, and a TEQ_WRITELN that keeps the
   lines it receives, so the caller can see what crossed the DLL boundary. */
#include <stdint.h>
#include <string.h>
int64_t HUV_PLEX[4096];
const int64_t HUV_PLEX_WORDS = 4096;
static char g_lines[64][128];
static int64_t g_count;
void TEQ_WRITELN(const int64_t* unit, const char* text, int64_t len) {
  (void)unit;
  if (g_count < 64) {
    size_t n = len < 127 ? (size_t)len : 127;
    memcpy(g_lines[g_count], text, n);
    g_lines[g_count][n] = '\0';
  }
  ++g_count;
}
int64_t stub_line_count(void) { return g_count; }
const char* stub_line(int64_t i) { return i < 64 ? g_lines[i] : ""; }
C
  cat >"$run/load_test.cpp" <<'CPP'
// Loads furnace_block.dll as the host would and calls the entry points that
// need no configuration.
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" int64_t stub_line_count(void);
extern "C" const char* stub_line(int64_t i);

static int g_failures = 0;
static void expect(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++g_failures;
}

int main() {
  HMODULE dll = LoadLibraryA("furnace_block.dll");
  expect(dll != nullptr, "LoadLibrary(furnace_block.dll)");
  if (dll == nullptr) return 1;
  const char* names[] = {"ZUB_SPYRO_CREATE_CFG", "ZUB_SPYROMAK", "ZUB_SPYRO", "ZUB_SPYRO_DESTROY",
                         "ZUB_CALLSPY", "ZUB_ComInit", "ZUB_COMCALLSP6", "ZUB_FULLPATH",
                         "ZUB_SPYROSEV", "ZUB_TLEWATER"};
  for (const char* n : names) {
    expect(GetProcAddress(dll, n) != nullptr, (std::string("export ") + n).c_str());
  }

  auto* water = reinterpret_cast<const double*>(GetProcAddress(dll, "ZUB_TLEWATER"));
  bool finite = water != nullptr;
  for (int i = 0; finite && i < 9; ++i) finite = std::isfinite(water[i]) && water[i] > 0;
  expect(finite, "ZUB_TLEWATER holds nine positive defaults");

  using FullPath = char* (*)(const char*, char*, const int32_t*, int64_t);
  auto fullpath = reinterpret_cast<FullPath>(GetProcAddress(dll, "ZUB_FULLPATH"));
  char out[512];
  const int32_t len = sizeof out;
  const char* r = fullpath ? fullpath("sub\\..\\a.cfg", out, &len, 0) : nullptr;
  const std::string full = r ? r : "";
  std::printf("  ZUB_FULLPATH -> %s\n", full.c_str());
  expect(full.size() > 8 && full[1] == ':' && full[2] == '\\' &&
             full.compare(full.size() - 6, 6, "\\a.cfg") == 0 && full.find("..") == std::string::npos,
         "ZUB_FULLPATH gives an absolute, normalised Windows path");
  const int32_t tiny = 4;
  expect(fullpath && fullpath("a.cfg", out, &tiny, 0) == nullptr,
         "ZUB_FULLPATH refuses a buffer too short");

  using Sev = void (*)(const int64_t*, double*, const double*, const double*, const int64_t*,
                       const int64_t*, int64_t*);
  auto sev = reinterpret_cast<Sev>(GetProcAddress(dll, "ZUB_SPYROSEV"));
  double in[20] = {}, outv[20] = {};
  outv[3] = 30.0;  // ethylene, entry 4
  outv[6] = 15.0;  // propylene, entry 7
  int64_t index = 4, unit = 6, status = 0;
  double result = -1;
  if (sev) sev(&index, &result, in, outv, &unit, &unit, &status);
  expect(status == 0 && result == 2.0, "ZUB_SPYROSEV ratio of entries 4 and 7");
  index = 99;
  result = -1;
  if (sev) sev(&index, &result, in, outv, &unit, &unit, &status);
  bool seen = false;
  for (int64_t i = 0; i < stub_line_count(); ++i) {
    if (std::strstr(stub_line(i), "Invalid Severity Calculation Index -   99")) seen = true;
  }
  expect(status == 1 && result == -1 && seen,
         "ZUB_SPYROSEV invalid index: status 1, message lines through the host's TEQ_WRITELN");

  using ComInit = void (*)(const char*, int32_t*, int64_t);
  auto cominit = reinterpret_cast<ComInit>(GetProcAddress(dll, "ZUB_ComInit"));
  int32_t com_status = 0;
  char path[64];
  std::memset(path, ' ', sizeof path);
  if (cominit) cominit(path, &com_status, sizeof path);
  std::printf("  ZUB_ComInit status %d\n", static_cast<int>(com_status));
  expect(com_status != 0, "ZUB_ComInit without a registered server reports failure");

  FreeLibrary(dll);
  std::printf("%s\n", g_failures ? "load test FAILED" : "load test passed");
  return g_failures ? 1 : 0;
}
CPP
  # The stand-in exports what the real host's import library lists, plus the
  # two routines through which the program reads the kept lines.
  { cat "$dir/host_api.def"; printf '    stub_line_count\n    stub_line\n'; } >"$run/host.def"
  awk '/^EXPORTS/ {on = 1; next} on && NF && $2 != "DATA" && $1 != "TEQ_WRITELN" {
         print "void " $1 "(void) {}"}' "$dir/host_api.def" >"$run/stubs.c"
  "$triplet-gcc-posix" -shared -o "$run/furnace_host.dll" "$run/stub_host.c" "$run/stubs.c" \
    "$run/host.def" -Wl,--out-implib,"$run/libstubhost.a"
  "$triplet-g++-posix" -std=c++20 -O1 -Wall -static -o "$run/load_test.exe" \
    "$run/load_test.cpp" "$run/libstubhost.a"
  # A host under another name that lacks one service (TEQ_KEYWORD): the
  # block library must refuse to load beside it and name what is missing.
  grep -v '^ *TEQ_KEYWORD *$' "$run/host.def" | sed 's/^LIBRARY .*/LIBRARY partial_host.dll/' \
    >"$run/partial.def"
  "$triplet-gcc-posix" -shared -o "$run/partial_host.dll" "$run/stub_host.c" "$run/stubs.c" \
    "$run/partial.def" -Wl,--out-implib,"$run/libpartialhost.a"
  cat >"$run/load_partial.c" <<'C'
#include <stdint.h>
#include <stdio.h>
#include <windows.h>
__declspec(dllimport) extern const int64_t HUV_PLEX_WORDS;
int main(void) {
  if (HUV_PLEX_WORDS <= 0) return 2;
  if (LoadLibraryA("furnace_block.dll") != NULL) {
    printf("FAILED: loaded beside a host without TEQ_KEYWORD\n");
    return 1;
  }
  printf("ok: not loaded beside a host without TEQ_KEYWORD\n");
  return 0;
}
C
  "$triplet-gcc-posix" -O1 -Wall -o "$run/load_partial.exe" "$run/load_partial.c" \
    "$run/libpartialhost.a"
  cp "$dll" "$run/"
  # A persistent wineserver with its output detached, so that Wine's services
  # do not hold the caller's output open; stopped at the end.
  local server
  server=$(dirname "$(readlink -f "$(command -v "$wine")")")/wineserver
  [ -x "$server" ] || server=wineserver
  local rc=0
  mkdir -p "$run/wine-prefix"
  (
    export WINEDEBUG=-all WINEPREFIX="$run/wine-prefix"
    "$server" -p </dev/null >/dev/null 2>&1 || true
    timeout 300 "$wine" wineboot --init </dev/null >/dev/null 2>&1 || true
    cd "$run" && timeout 300 "$wine" load_test.exe </dev/null || exit 1
    timeout 300 "$wine" load_partial.exe </dev/null 2>load_partial.err || exit 1
    grep -q "does not provide the services TEQ_KEYWORD" load_partial.err ||
      { echo "FAILED: no message naming TEQ_KEYWORD:"; cat load_partial.err; exit 1; }
    echo "ok: the message names the missing service"
  ) || rc=1
  WINEPREFIX="$run/wine-prefix" "$server" -k >/dev/null 2>&1 || true
  [ "$rc" = 0 ] || { echo "check-windows: the load test under Wine failed" >&2; return 1; }
}

case "$mode" in
  check) check_dll "$dll_arg" ;;
  self-test) self_test ;;
  build)
    cmake -S "$root" -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DFURNACE_PLUGIN_ONLY=ON
    cmake --build "$build" --target furnace_block -j4
    rc=0
    check_dll "$build/bin/furnace_block.dll" || rc=1
    load_test "$build" "$build/bin/furnace_block.dll" || rc=1
    exit "$rc"
    ;;
esac
