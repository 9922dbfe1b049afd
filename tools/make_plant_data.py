#!/usr/bin/env python3
"""Plant data for the fit example: the ethane example solved by the furnace
command at known friction and heat-transfer parameters on a few operating
days (the coil outlet temperature varied), its outlet pressure,
tube-metal temperatures and exchanger outlet temperature measured with
Gaussian noise of the stated standard deviations.

    tools/make_plant_data.py build/bin/furnace > examples/ethane_plant_data.csv
"""
import argparse
import json
import os
import random
import subprocess
import sys
import tempfile

TRUE = {"FRICTION_COEFF_PARAM": 1.15, "HEAT_XFER_COEFF_PARAM": 0.9}
# (day, coil outlet temperature in C)
DAYS = [("day1", 820.0), ("day2", 828.0), ("day3", 835.0), ("day4", 843.0), ("day5", 850.0)]
# Measured variable, shown unit, conversion from the host's unit, sigma.
MEASURED = [("COIL_OUTLET_PRES", "KPA", lambda v: v / 1e3, 1.0),
            ("TUBE_1_MAX_TMT", "C", lambda v: v - 273.15, 3.0),
            ("TUBE_2_MAX_TMT", "C", lambda v: v - 273.15, 3.0),
            ("TUBE_3_MAX_TMT", "C", lambda v: v - 273.15, 3.0),
            ("TUBE_4_MAX_TMT", "C", lambda v: v - 273.15, 3.0),
            ("TLE_OUTLET_TEMP", "C", lambda v: v - 273.15, 2.0)]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("furnace", help="the furnace command")
    ap.add_argument("--cfg", default=os.path.join(here, "..", "examples", "ETHANE.CFG"))
    ap.add_argument("--seed", type=int, default=17)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    out = sys.stdout
    out.write("# The ethane example at FRICTION_COEFF_PARAM=%g, HEAT_XFER_COEFF_PARAM=%g "
              "with noise (seed %d): tools/make_plant_data.py\n"
              % (TRUE["FRICTION_COEFF_PARAM"], TRUE["HEAT_XFER_COEFF_PARAM"], args.seed))
    header = ["CASE", "COIL_OUTLET_TEMP[C]"]
    for name, unit, _, _ in MEASURED:
        header += ["%s[%s]" % (name, unit), "%s_SD" % name]
    out.write(",".join(header) + "\n")
    with tempfile.TemporaryDirectory() as scratch:
        for day, cot in DAYS:
            cmd = [args.furnace, "--output-dir", scratch, "solve", args.cfg, "--quiet", "--json",
                   "--spec", "COIL_OUTLET_TEMP=%gC" % cot]
            for name, value in TRUE.items():
                cmd += ["--spec", "%s=%g" % (name, value)]
            result = json.loads(subprocess.run(cmd, check=True, capture_output=True,
                                               text=True).stdout)
            if not result["converged"]:
                sys.exit("the example did not converge on " + day)
            values = {v["name"]: v["value"] for v in result["variables"]}
            row = [day, "%g" % cot]
            for name, _, shown, sigma in MEASURED:
                row += ["%.4f" % (shown(values[name]) + rng.gauss(0.0, sigma)), "%g" % sigma]
            out.write(",".join(row) + "\n")


if __name__ == "__main__":
    main()
