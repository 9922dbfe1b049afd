#!/usr/bin/env bash
# furnace batch on a real single-node Slurm: starts munged, slurmctld and
# slurmd of its own (configuration, key, state and logs in a temporary
# directory; process tracking by Linux process, no cgroups), runs a small case
# file as an array job and locally with the same chunks, and checks that the
# two results files are identical (the time column left out). Installs
# nothing: scripts/install-slurm.sh does (run by .ci/run).
#
#   tests/slurm/run.sh BUILD_DIR
#
# Where Slurm is missing or its daemons cannot start here, the test says so
# and fails under CI (CI=true); elsewhere it ends with 77, which CTest shows
# as skipped.
set -uo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
furnace="$build/bin/furnace"
start_time=$(date +%s)

cannot_run() {
  echo "Slurm could not run here: $*"
  if [ "${CI:-}" = "true" ]; then
    echo "FAILED: under CI the Slurm test must run (scripts/install-slurm.sh installs Slurm)"
    exit 1
  fi
  echo "skipped"
  exit 77
}

for p in munged slurmctld slurmd sbatch squeue sinfo; do
  command -v "$p" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin"
  command -v "$p" >/dev/null 2>&1 || cannot_run "$p is not installed (bash scripts/install-slurm.sh)"
done
[ "$(id -u)" -eq 0 ] || cannot_run "the test starts the Slurm daemons as root (SlurmUser=root)"

tmp=$(mktemp -d /tmp/furnace-slurm.XXXXXX)
chmod 755 "$tmp"
pids=()
munge_pid=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  if [ -n "$munge_pid" ]; then kill "$munge_pid" 2>/dev/null; fi
  if [ "${FURNACE_SLURM_KEEP:-}" = "1" ]; then echo "kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT

show_logs() {
  for f in "$tmp"/munged.log "$tmp"/slurmctld.log "$tmp"/slurmd.log; do
    [ -f "$f" ] && { echo "--- $f (last lines)"; tail -n 15 "$f"; }
  done
}

# Two free TCP ports for the controller and the node daemon.
read -r ctld_port slurmd_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')

# munge: a key of our own and a socket in the temporary directory.
mkdir -m 700 "$tmp/munge"
dd if=/dev/urandom of="$tmp/munge/munge.key" bs=1024 count=1 status=none
chmod 400 "$tmp/munge/munge.key"
socket="$tmp/munge/munge.socket"
munged --force --key-file="$tmp/munge/munge.key" --socket="$socket" \
  --pid-file="$tmp/munge/munged.pid" --seed-file="$tmp/munge/munged.seed" \
  --log-file="$tmp/munged.log" || { show_logs; cannot_run "munged did not start"; }
munge_pid=$(cat "$tmp/munge/munged.pid" 2>/dev/null || true)

host=$(hostname -s)
cpus=$(nproc)
mkdir -p "$tmp/state" "$tmp/spool"
export SLURM_CONF="$tmp/slurm.conf"
cat >"$SLURM_CONF" <<EOF
ClusterName=furnacetest
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$tmp/state
SlurmdSpoolDir=$tmp/spool
SlurmctldPidFile=$tmp/slurmctld.pid
SlurmdPidFile=$tmp/slurmd.pid
SlurmctldLogFile=$tmp/slurmctld.log
SlurmdLogFile=$tmp/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF

slurmctld -D -i -f "$SLURM_CONF" >"$tmp/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N "$host" >"$tmp/slurmd.out" 2>&1 &
pids+=($!)

# The node up and idle within 60 s.
state=""
for _ in $(seq 120); do
  state=$(sinfo -h -n "$host" -o %T 2>/dev/null | head -n 1)
  [ "$state" = "idle" ] && break
  for pid in "${pids[@]}"; do
    kill -0 "$pid" 2>/dev/null || { show_logs; cat "$tmp"/*.out; cannot_run "a Slurm daemon ended at its start"; }
  done
  sleep 0.5
done
if [ "$state" != "idle" ]; then
  show_logs
  cannot_run "the node did not come up (state \"$state\")"
fi
echo "Slurm up: node $host with $cpus CPUs after $(($(date +%s) - start_time)) s"

# 12 cases: 6 coil outlet temperatures by 2 steam ratios, chunks of 4.
work="$tmp/work"
mkdir -p "$work"
cases="$work/cases.csv"
{
  echo "COIL_OUTLET_TEMP[C],STEAM_HC_RATIO"
  for t in 810 820 830 840 850 860; do
    for s in 0.3 0.4; do echo "$t,$s"; done
  done
} >"$cases"
cfg="$source_dir/examples/ETHANE_PLANT.CFG"
fail=0

"$furnace" batch "$cfg" --cases "$cases" --out "$work/local.csv" --chunk 4 --jobs 2 --quiet ||
  { echo "FAILED: the local run"; fail=1; }

said=$("$furnace" batch "$cfg" --cases "$cases" --out "$work/slurm.csv" --chunk 4 --slurm)
rc=$?
echo "$said"
merge_id=$(echo "$said" | sed -n 's/.*merge job \([0-9]*\).*/\1/p')
if [ $rc -ne 0 ] || [ -z "$merge_id" ]; then
  show_logs
  echo "FAILED: furnace batch --slurm did not submit the jobs"
  exit 1
fi
# Both jobs done within 5 minutes.
for _ in $(seq 600); do
  [ -z "$(squeue -h 2>/dev/null)" ] && break
  sleep 0.5
done
if [ -n "$(squeue -h 2>/dev/null)" ]; then
  squeue
  show_logs
  echo "FAILED: the jobs did not end within 5 minutes"
  exit 1
fi
if [ ! -f "$work/slurm.csv" ]; then
  show_logs
  cat "$work"/slurm-batch/logs/*.log 2>/dev/null
  echo "FAILED: the merge job wrote no results file"
  exit 1
fi
cat "$work/slurm-batch/logs/merge.log"

# Identical rows, but for the time each case took (the last column).
strip() { sed 's/,[^,]*$//' "$1"; }
if ! diff <(strip "$work/local.csv") <(strip "$work/slurm.csv"); then
  echo "FAILED: the array job's results differ from the local run's"
  fail=1
fi
rows=$(($(wc -l <"$work/slurm.csv") - 1))
converged=$(strip "$work/slurm.csv" | grep -c ',yes,[0-9]*,$')
if [ "$rows" -ne 12 ] || [ "$converged" -ne 12 ]; then
  echo "FAILED: $rows rows, $converged converged (12 expected)"
  fail=1
fi
echo "Slurm test: $rows cases, $converged converged, identical to the local run: $([ $fail -eq 0 ] && echo yes || echo no); $(($(date +%s) - start_time)) s"
exit $fail
