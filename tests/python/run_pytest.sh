#!/usr/bin/env bash
# Runs pytest on the Python tests with the built package first on the path.
# pytest's exit status 5 (no tests collected) means the tests or the module
# are not where they should be: a failure, not a pass.
set -uo pipefail
python="$1" package_dir="$2" tests="$3" build="$4"
shift 4
export PYTHONPATH="$package_dir${PYTHONPATH:+:$PYTHONPATH}"
export FURNACE_BUILD_DIR="$build"
"$python" -m pytest -q -p no:cacheprovider "$tests" "$@"
rc=$?
if [ "$rc" -eq 5 ]; then
  echo "run_pytest.sh: pytest collected no tests from $tests (set-up fault)" >&2
  exit 1
fi
exit "$rc"
