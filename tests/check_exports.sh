#!/usr/bin/env bash
# The block library exports its entry points and data area and nothing else,
# and every symbol it needs is defined by the host or the system libraries.
set -euo pipefail
plugin="$1"
host="$2"
allowed='^(ZUB_SPYRO_CREATE_CFG|ZUB_SPYROMAK|ZUB_SPYRO|ZUB_SPYRO_DESTROY|ZUB_CALLSPY|ZUB_ComInit|ZUB_COMCALLSP6|ZUB_FULLPATH|ZUB_SPYROSEV|ZUB_TLEWATER)$'
exported=$(nm -D --defined-only "$plugin" | awk '{print $3}' | grep -v '^$' | sort)
unexpected=$(printf '%s\n' "$exported" | grep -v -E "$allowed" || true)
if [ -n "$unexpected" ]; then
  echo "unexpected exports of $plugin:"; printf '  %s\n' $unexpected; exit 1
fi
for name in ZUB_SPYRO_CREATE_CFG ZUB_SPYROMAK ZUB_SPYRO ZUB_SPYRO_DESTROY ZUB_TLEWATER; do
  grep -qxF -- "$name" <<< "$exported" || { echo "missing export $name"; exit 1; }
done
# Undefined symbols must come from the host or the system libraries the plug-in
# is linked with (the C/C++ runtime; the sanitizer runtimes in sanitized builds).
host_syms=$(nm -D --defined-only "$host" | awk '{print $3}' | sort)
system_syms=$(ldd "$plugin" | awk '/=> \// {print $3}' | grep -v furnace_host |
              xargs -r nm -D --defined-only 2>/dev/null | awk '{print $3}' | sed 's/@.*//' | sort -u)
for sym in $(nm -D --undefined-only "$plugin" | awk '{print $2}'); do
  base=${sym%%@*}
  grep -qxF -- "$base" <<< "$host_syms" && continue
  grep -qxF -- "$base" <<< "$system_syms" && continue
  case "$sym" in *@GLIBC*|*@GLIBCXX*|*@CXXABI*|*@GCC*) continue ;; esac
  case "$base" in _ITM_*|__gmon_start__|_Jv_*|__cxa_finalize) continue ;; esac
  echo "symbol $sym is defined neither by the host nor by the system libraries"; exit 1
done
# No host is named: the services are bound at load to whichever module of the
# process provides them, and the two line-output services of our own host are
# looked up at run time, never needed at load.
if readelf -d "$plugin" | grep NEEDED | grep -q furnace_host; then
  echo "$plugin names the host library libfurnace_host.so"; exit 1
fi
for sym in TEQ_WRITELN TEQ_DEFOUT; do
  if nm -D --undefined-only "$plugin" | awk '{print $2}' | grep -qx "$sym"; then
    echo "$plugin needs $sym from the host at load"; exit 1
  fi
done
echo "exports of $(basename "$plugin") are as intended"
