#!/usr/bin/env bash
# The sanitizer job: everything built with clang, AddressSanitizer and UBSan,
# host storage poisoned where it is free and guarded after every array; every
# test program run whole (so that LeakSanitizer sees a whole process, not one
# test at a time); each fuzz target for a short fixed time on its seeds; then
# the block's two-thread test under ThreadSanitizer (a GCC build of the block,
# the host, the furnace program and the block tests).
#
#   scripts/check-sanitize.sh [FUZZ_SECONDS]     default 45 s per fuzz target
#
# Build directories: build-sanitize/ and build-tsan/ (SANITIZE_BUILD_DIR and
# TSAN_BUILD_DIR give others). Exit status 0 when every test program passes,
# no fuzz target finds anything and ThreadSanitizer reports no race.
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${1:-45}
build=$(realpath -m "${SANITIZE_BUILD_DIR:-build-sanitize}")
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4

bash scripts/install-deps.sh
# clang and its sanitizer and libFuzzer runtimes.
if ! command -v clang++ >/dev/null || ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null |
    grep -q "install ok installed"; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq clang libclang-rt-14-dev
fi
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFURNACE_FUZZ=ON -DFURNACE_STORAGE_GUARD=ON -DFURNACE_WERROR=OFF \
    -DFURNACE_BUILD_TESTS=ON -DFURNACE_BUILD_BENCH=OFF
fi
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "$build"/bin/test_*; do
  name=$(basename "$t")
  log="$build/$name.log"
  # The tests run in the directory CTest gives them.
  if (cd "$build/tests" && "$t" >"$log" 2>&1); then
    echo "sanitize: $name passed ($(grep -E '^\[  PASSED  \]' "$log" | head -1))"
  else
    echo "sanitize: $name FAILED (log: $log)"
    grep -E 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error|\[  FAILED  \]' "$log" |
      head -20 || true
    status=1
  fi
done

if ! FUZZ_BUILD_DIR="$build" bash scripts/fuzz.sh "$fuzz_seconds"; then status=1; fi

tsan=$(realpath -m "${TSAN_BUILD_DIR:-build-tsan}")
if [ ! -f "$tsan/build.ninja" ]; then
  cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFURNACE_TSAN=ON \
    -DFURNACE_BUILD_BENCH=OFF
fi
cmake --build "$tsan" -j "$jobs" --target test_block furnace_block furnace_sim
if (cd "$tsan/tests" && TSAN_OPTIONS=halt_on_error=1 "$tsan/bin/test_block" \
      --gtest_filter='Threads*' >"$tsan/threads.log" 2>&1); then
  echo "sanitize: two threads under ThreadSanitizer passed"
else
  echo "sanitize: two threads under ThreadSanitizer FAILED (log: $tsan/threads.log)"
  grep -E 'WARNING: ThreadSanitizer|\[  FAILED  \]' "$tsan/threads.log" | head -10 || true
  status=1
fi
exit $status
