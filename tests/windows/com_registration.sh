#!/usr/bin/env bash
# The ethane example (routine kind 3) reaches the furnace program through its
# registered COM server: registered, the class's InprocServer32 key names
# furnace_sim.dll with ThreadingModel "Both" and the example solves;
# unregistered, the solve fails; registered again, it solves again.
#
#   tests/windows/com_registration.sh WINE BIN_DIR OUT_DIR
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
wine=${1:?"usage: $0 WINE BIN_DIR OUT_DIR"}
bin=$(cd "${2:?}" && pwd)
out=${3:?}
mkdir -p "$out"
dll="Z:$bin/furnace_sim.dll"
dll=${dll//\//\\}
key='HKEY_CLASSES_ROOT\CLSID\{E29D4538-AF2C-41FD-8886-8D7476A8D10C}\InprocServer32'
status=0
problem() { echo "com_registration: $*" >&2; status=1; }

solve() {
  timeout 300 "$wine" "$bin/furnace.exe" --output-dir "$out" solve --quiet \
    "$root/examples/ETHANE.CFG" </dev/null >"$out/solve-$1.txt" 2>&1
}
register() { timeout 120 "$wine" regsvr32 /s "$@" "$dll" </dev/null >/dev/null 2>&1; }

register || problem "regsvr32 $dll failed"
query=$(timeout 60 "$wine" reg query "$key" </dev/null 2>/dev/null | tr -d '\r')
grep -q 'ThreadingModel.*REG_SZ.*Both' <<<"$query" || problem "no ThreadingModel \"Both\" under $key"
grep -qi 'furnace_sim.dll' <<<"$query" || problem "$key does not name furnace_sim.dll"
solve registered || problem "ETHANE does not solve with the server registered"

register /u || problem "regsvr32 /u $dll failed"
if solve unregistered; then
  problem "ETHANE solved with the server unregistered"
fi
grep -q "CODE" "$out/solve-unregistered.txt" ||
  problem "no failure code of the furnace call without the server"

register || problem "regsvr32 $dll failed the second time"
solve again || problem "ETHANE does not solve once the server is registered again"
[ "$status" = 0 ] && echo "com_registration: registered, unregistered and registered again as expected"
exit $status
