#!/usr/bin/env bash
# The sanitizer job: everything built with clang, AddressSanitizer and UBSan,
# host storage poisoned where it is free and guarded after every array; every
# test program run whole (so that LeakSanitizer sees a whole process, not one
# test at a time); then each fuzz target for a short fixed time on its seeds.
#
#   scripts/check-sanitize.sh [FUZZ_SECONDS]     default 45 s per fuzz target
#
# Build directory: build-sanitize/ (SANITIZE_BUILD_DIR gives another). Exit
# status 0 when every test program passes and no fuzz target finds anything.
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${1:-45}
build=$(realpath -m "${SANITIZE_BUILD_DIR:-build-sanitize}")
jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4

bash scripts/install-deps.sh
if ! command -v clang++ >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq clang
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
exit $status
