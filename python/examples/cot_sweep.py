"""Solve the ethane example, then sweep the coil outlet temperature (COT).

    python3 python/examples/cot_sweep.py [OUT.csv] [OUT.png]

Prints the summary of the base case and one line per COT: conversion,
ethylene and propylene yields (wt% dry) and the highest tube-metal
temperature. Writes the table as CSV, and a plot when matplotlib is there.
"""
import csv
import pathlib
import sys

import furnace

HERE = pathlib.Path(__file__).resolve().parent
# The examples beside this folder: examples/ in the source tree,
# share/furnace/examples once installed (this script in share/furnace/python).
CFG = HERE.parents[1] / "examples" / "ETHANE.CFG"


def sweep(first_c, last_c, cases):
    """The base case's summary printed, then one row per COT of the sweep."""
    with furnace.Block(CFG) as b:
        base = b.solve()
        print(base.summary)
        # Each case solved from the one before, as `furnace sweep` does.
        study = b.sweep({"COIL_OUTLET_TEMP": (first_c, last_c, cases, "C")},
                        report=["SEVERITY_CONVERSION", "YIELD_ETHYLENE", "YIELD_PROPYLENE",
                                "MAX_TMT"])
    rows = []
    for r in study.records:
        if not r["converged"]:
            print(f"COT {r['COIL_OUTLET_TEMP']} C: not converged", file=sys.stderr)
            continue
        rows.append({"cot_c": r["COIL_OUTLET_TEMP"], "conversion": r["SEVERITY_CONVERSION"],
                     "ethylene_wt_pct": r["YIELD_ETHYLENE"],
                     "propylene_wt_pct": r["YIELD_PROPYLENE"], "max_tmt_c": r["MAX_TMT"],
                     "iterations": r["iterations"]})
    return rows


def main():
    out_csv = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "cot_sweep.csv")
    out_png = pathlib.Path(sys.argv[2]) if len(sys.argv) > 2 else None
    rows = sweep(820, 850, 7)
    print(f"{'COT C':>6} {'conv %':>8} {'C2H4 wt%':>9} {'C3H6 wt%':>9} {'max TMT C':>10}")
    for r in rows:
        print(f"{r['cot_c']:>6g} {r['conversion']:>8.2f} {r['ethylene_wt_pct']:>9.3f} "
              f"{r['propylene_wt_pct']:>9.3f} {r['max_tmt_c']:>10.1f}")
    with out_csv.open("w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=list(rows[0]))
        w.writeheader()
        w.writerows(rows)
    if out_png is not None:
        try:
            import matplotlib
        except ImportError:
            print("matplotlib is not installed: no plot", file=sys.stderr)
            return
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        fig, ax = plt.subplots()
        ax.plot([r["cot_c"] for r in rows], [r["ethylene_wt_pct"] for r in rows], "o-", label="ethylene")
        ax.set_xlabel("COT (C)")
        ax.set_ylabel("yield (wt% dry)")
        ax2 = ax.twinx()
        ax2.plot([r["cot_c"] for r in rows], [r["max_tmt_c"] for r in rows], "s--r", label="max TMT")
        ax2.set_ylabel("max tube-metal temperature (C)")
        fig.savefig(out_png)


if __name__ == "__main__":
    main()
