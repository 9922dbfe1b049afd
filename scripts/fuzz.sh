#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan+UBSan) in build-fuzz/ and
# runs each for a given time on its corpus.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]    default: 60 s each, every target
#
# The corpus of a target is build-fuzz/corpus/<target>, seeded from
# fuzz/seeds/<target> and, for the CFG target, from examples/*.CFG (the runs
# add what they find). The targets run one after another unless FUZZ_PARALLEL=1
# runs them side by side (one process each). Logs: build-fuzz/fuzz-<target>.log;
# a finding leaves its input as build-fuzz/findings/<target>/crash-* and makes
# the script exit 1. FUZZ_BUILD_DIR gives another build directory.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_cfg fuzz_datafile fuzz_parsers fuzz_eval)
build=$(realpath -m "${FUZZ_BUILD_DIR:-build-fuzz}")
jobs=${FUZZ_BUILD_JOBS:-4}

bash scripts/install-deps.sh
command -v clang++ >/dev/null || {
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq clang
}
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFURNACE_FUZZ=ON -DFURNACE_WERROR=OFF -DFURNACE_BUILD_TESTS=OFF -DFURNACE_BUILD_BENCH=OFF
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
run() {
  local t=$1 name=${1#fuzz_}
  local corpus="$build/corpus/$t" findings="$build/findings/$t"
  mkdir -p "$corpus" "$findings"
  cp -n fuzz/seeds/"$name"/* "$corpus"/ 2>/dev/null || true
  [ "$t" = fuzz_cfg ] && cp -n examples/*.CFG "$corpus"/ 2>/dev/null || true
  # -close_fd_mask=3: the block's messages are not wanted; libFuzzer and the
  # sanitizers keep a descriptor of their own for their reports.
  "$build/bin/$t" -max_total_time="$seconds" -close_fd_mask=3 -timeout=30 -rss_limit_mb=4096 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" \
    >"$build/fuzz-$t.log" 2>&1
}
status=0
if [ "${FUZZ_PARALLEL:-0}" = 1 ]; then
  pids=()
  for t in "${targets[@]}"; do run "$t" & pids+=($!); done
  for i in "${!pids[@]}"; do wait "${pids[$i]}" || { echo "FINDING: ${targets[$i]}"; status=1; }; done
else
  for t in "${targets[@]}"; do run "$t" || { echo "FINDING: $t"; status=1; }; done
fi
for t in "${targets[@]}"; do
  log="$build/fuzz-$t.log"
  printf '%-14s %s | %s\n' "$t" "$(grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec' "$log" | awk '{printf "%s ", $2}')" \
    "$(grep -E '^#[0-9]+' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9/a-zA-Z]+')"
done
exit $status
