#!/usr/bin/env python3
"""The fit example over many noise realisations: the scatter of the fitted
parameters against the standard errors the fit reports, and how often both
known parameters lie within two standard errors.

    tools/fit_scatter.py build/bin/furnace --realisations 20
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_plant_data import TRUE  # noqa: E402


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("furnace", help="the furnace command")
    ap.add_argument("--realisations", type=int, default=20)
    ap.add_argument("--first-seed", type=int, default=100)
    args = ap.parse_args()
    cfg = os.path.join(here, "..", "examples", "ETHANE.CFG")
    names = list(TRUE)
    values = {n: [] for n in names}
    errors = {n: [] for n in names}
    inside = 0
    with tempfile.TemporaryDirectory() as scratch:
        data = os.path.join(scratch, "plant.csv")
        for seed in range(args.first_seed, args.first_seed + args.realisations):
            with open(data, "w") as out:
                subprocess.run([sys.executable, os.path.join(here, "make_plant_data.py"),
                                args.furnace, "--seed", str(seed)], stdout=out, check=True)
            cmd = [args.furnace, "--output-dir", scratch, "fit", cfg, "--data", data,
                   "--quiet", "--json"]
            for n in names:
                cmd += ["--adjust", n + "=0.5:2"]
            fit = json.loads(subprocess.run(cmd, capture_output=True, text=True).stdout)
            if not fit["success"]:
                sys.exit("no fit for seed %d: %s" % (seed, fit["status"]))
            ok = True
            for p in fit["parameters"]:
                values[p["name"]].append(p["value"])
                errors[p["name"]].append(p["standard_error"])
                ok &= abs(p["value"] - TRUE[p["name"]]) < 2.0 * p["standard_error"]
            inside += ok
    for n in names:
        scatter = statistics.stdev(values[n])
        se = statistics.mean(errors[n])
        print("%-24s known %.4f  mean %.5f  scatter %.5f  standard error %.5f  ratio %.2f"
              % (n, TRUE[n], statistics.mean(values[n]), scatter, se, scatter / se))
    print("both within two standard errors: %d of %d" % (inside, args.realisations))


if __name__ == "__main__":
    main()
