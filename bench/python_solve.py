"""The ethane example created and solved from Python (furnace.Block(...).solve()),
timed as bench_solve_run times the same in C++: min and median of the runs, ms.

    taskset -c 3 /usr/bin/python3 bench/python_solve.py [RUNS]

with the built package on PYTHONPATH (build/lib/python3/dist-packages).
"""
import os
import pathlib
import statistics
import sys
import tempfile
import time

import furnace

CFG = pathlib.Path(__file__).resolve().parents[1] / "examples" / "ETHANE.CFG"


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    out = pathlib.Path(tempfile.gettempdir()) / "furnace_bench_solve"
    out.mkdir(exist_ok=True)
    os.chdir(out)
    times = []
    for _ in range(runs + 1):
        t0 = time.perf_counter()
        with furnace.Block(CFG, output_dir=out) as b:
            r = b.solve()
        times.append((time.perf_counter() - t0) * 1e3)
        assert r.converged
    times = times[1:]  # the first run loads the libraries
    print(f"python solve ETHANE: min {min(times):.2f} ms, median {statistics.median(times):.2f} ms "
          f"over {runs} runs")


if __name__ == "__main__":
    main()
