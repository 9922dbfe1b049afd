"""A COT sweep of the ethane example from Python (Block.sweep, 800 to 870 C in
15 cases, each from the one before), beside `furnace sweep` run for the same
cases: the cost of a case in each, from the difference of a 15-case and a
1-case study (so that neither process start nor block creation counts). Min
and median of the runs, ms.

    taskset -c 3 /usr/bin/python3 bench/python_sweep.py [RUNS]

with the built package on PYTHONPATH (build/lib/python3.11/dist-packages) and
the command in build/bin (or $FURNACE_BUILD_DIR/bin).
"""
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import furnace

ROOT = pathlib.Path(__file__).resolve().parents[1]
CFG = ROOT / "examples" / "ETHANE.CFG"
COMMAND = pathlib.Path(os.environ.get("FURNACE_BUILD_DIR", ROOT / "build")) / "bin" / "furnace"


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    out = pathlib.Path(tempfile.gettempdir()) / "furnace_bench_sweep"
    out.mkdir(exist_ok=True)
    os.chdir(out)
    command = {1: [], 15: []}
    python = {1: [], 15: []}
    for run in range(runs + 1):
        for cases in (1, 15):
            argv = [str(COMMAND), "--output-dir", str(out), "sweep", str(CFG), "--vary",
                    f"COIL_OUTLET_TEMP=800:870:{cases}C", "--quiet", "--csv", str(out / "c.csv")]
            t0 = time.perf_counter()
            subprocess.run(argv, check=True, capture_output=True)
            command[cases].append((time.perf_counter() - t0) * 1e3)
            with furnace.Block(CFG, output_dir=out) as b:
                b.initialise()
                t0 = time.perf_counter()
                r = b.sweep({"COIL_OUTLET_TEMP": (800, 870, cases, "C")})
                python[cases].append((time.perf_counter() - t0) * 1e3)
            assert r.converged
        if run == 0:  # the first run loads the libraries
            for d in (command, python):
                for v in d.values():
                    v.clear()
    for name, f in (("min", min), ("median", statistics.median)):
        c = (f(command[15]) - f(command[1])) / 14
        p = (f(python[15]) - f(python[1])) / 14
        print(f"sweep case of ETHANE, {name}: command {c:.2f} ms, python {p:.2f} ms, "
              f"python/command {p / c:.3f} (over {runs} runs)")


if __name__ == "__main__":
    main()
