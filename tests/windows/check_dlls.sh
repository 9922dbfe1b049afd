#!/usr/bin/env bash
# Export tables of the Windows DLLs: furnace_block.dll as scripts/check-windows.sh
# checks it (exports, data export, imports); furnace_sim.dll exactly the
# routines under their names and the four functions of a COM server;
# furnace_host.dll every service that include/host_api.h declares; and no
# binary of the build needs a MinGW runtime DLL.
#
#   tests/windows/check_dlls.sh BIN_DIR
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:?"usage: $0 BIN_DIR"}
objdump=x86_64-w64-mingw32-objdump
status=0
problem() { echo "check_dlls: $*" >&2; status=1; }

exports() {
  "$objdump" -p "$1" | awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
                            on && /^[[:space:]]*$/ {exit}
                            on {gsub(/[][]/, " "); print $2}' | sort
}

bash "$root/scripts/check-windows.sh" --check "$bin/furnace_block.dll" || status=1

want_sim=$(printf '%s\n' "USRRAD@32" "PY_USRRAD@32" "~USRRADFILE" "~UASSPY" "~UASSPYOUT" \
  "~UASSPY7" "~UASSPYTES7" "~FGEOMINFO" "~FURNACECALLS" "~FPSUMMARY" "~FPPROFILE" \
  DllGetClassObject DllCanUnloadNow DllRegisterServer DllUnregisterServer | sort)
got_sim=$(exports "$bin/furnace_sim.dll")
if [ "$got_sim" != "$want_sim" ]; then
  problem "the export table of furnace_sim.dll is not the furnace program's list"
  diff <(echo "$want_sim") <(echo "$got_sim") | sed -n 's/^< /  missing: /p; s/^> /  unexpected: /p' >&2
else
  echo "check_dlls: furnace_sim.dll exports $(wc -l <<<"$got_sim") names as intended"
fi

host_names=$(awk '/^HOST_API / && match($0, /[A-Za-z_][A-Za-z_0-9]* *[(\[;]/) {
                    name = substr($0, RSTART, RLENGTH); sub(/ *[(\[;]$/, "", name); print name}' \
  "$root/include/host_api.h" | sort -u)
got_host=$(exports "$bin/furnace_host.dll")
n=0
for name in $host_names; do
  n=$((n + 1))
  grep -qx "$name" <<<"$got_host" || problem "furnace_host.dll does not export $name"
done
[ "$status" = 0 ] && echo "check_dlls: furnace_host.dll exports all $n services of host_api.h"

# The C++ runtime is linked in statically: no MinGW runtime DLL is needed
# beside any of the binaries.
for f in "$bin"/*.dll "$bin"/*.exe; do
  runtime=$("$objdump" -p "$f" | awk '/DLL Name:/ {print $3}' |
            grep -iE '^(libstdc\+\+-6|libgcc_s_seh-1|libwinpthread-1)\.dll$' || true)
  [ -z "$runtime" ] || problem "$(basename "$f") needs $(tr '\n' ' ' <<<"$runtime")"
done
[ "$status" = 0 ] && echo "check_dlls: no binary needs a MinGW runtime DLL"
exit $status
