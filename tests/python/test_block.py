import gc
import json
import math
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import conftest
import furnace
from conftest import EXAMPLES, command_json

# Every example with what it needs beside the CFG file.
EXAMPLE_RUNS = [
    ("ETHANE.CFG", {}),
    ("ETHANE_PLANT.CFG", {"steam_ratio": 0.35}),
    ("PROPANE.CFG", {}),
    ("SPYRO7.CFG", {}),
    ("TWOSECT.CFG", {}),
    ("ETHANE.CFG", {"spec": {"SEVERITY_CONVERSION": 65}, "free": ["COIL_OUTLET_TEMP"]}),
    ("ETHANE.CFG", {"spec": {"COIL_OUTLET_TEMP": "840C"}, "estimate": {"RADIANT_WALL_TEMP": (1160, "C")},
                    "units": "field"}),
]


def command_args(cfg, kw):
    args = ["solve", str(EXAMPLES / cfg), "--quiet", "--json"]
    if "steam_ratio" in kw:
        args += ["--steam-ratio", str(kw["steam_ratio"])]
    for name, v in kw.get("spec", {}).items():
        args += ["--spec", f"{name}={v}"]
    for name in kw.get("free", []):
        args += ["--free", name]
    for name, v in kw.get("estimate", {}).items():
        text = f"{v[0]}{v[1]}" if isinstance(v, tuple) else str(v)
        args += ["--estimate", f"{name}={text}"]
    if "units" in kw:
        args += ["--units", kw["units"]]
    return args


def close(a, b):
    if a is None or b is None:
        return a is None and b is None
    return math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-12)


@pytest.mark.parametrize("cfg,kw", EXAMPLE_RUNS, ids=lambda v: str(v) if isinstance(v, str) else None)
def test_solve_equals_the_command(workdir, cfg, kw):
    expected, rc = command_json(workdir, *command_args(cfg, kw))
    with furnace.Block(EXAMPLES / cfg) as b:
        r = b.solve(**kw)
    assert rc == (0 if expected["converged"] else 1)
    assert (r.converged, r.message, r.iterations, r.furnace_calls) == (
        expected["converged"], expected["message"], expected["iterations"], expected["furnace_calls"])
    assert close(r.residual_norm, expected["residual_norm"])
    assert len(r.history) == len(expected["history"])
    for got, want in zip(r.history, expected["history"]):
        assert got["iteration"] == want["iteration"]
        assert got["furnace_calls"] == want["furnace_calls"]
        assert close(got["residual_norm"], want["residual_norm"])
        assert close(got["step_norm"], want["step_norm"])
    assert list(r.variables) == [v["name"] for v in expected["variables"]]
    for v in expected["variables"]:
        value, unit, spec = r.variables[v["name"]]
        assert (unit, spec) == (v["unit"], v["spec"]), v["name"]
        assert close(value, v["value"]), (v["name"], value, v["value"])
    want = expected["summary"]
    assert r.summary.data.keys() == want.keys()
    for key, item in want.items():
        if isinstance(item, dict):
            got = r.summary.data[key]
            assert (got["label"], got["unit"]) == (item["label"], item["unit"])
            assert close(got["value"], item["value"]), key
    assert [y["component"] for y in r.summary.yields] == [y["component"] for y in want["yields"]]
    for got, y in zip(r.summary.yields, want["yields"]):
        for k in ("wet_wt_pct", "dry_wt_pct", "mass_rate"):
            assert close(got[k], y[k]), (y["component"], k)


@pytest.mark.parametrize("cfg", ["ETHANE.CFG", "SPYRO7.CFG"])
def test_residuals_and_jacobian_equal_the_command(workdir, cfg):
    expected, rc = command_json(workdir, "eval", str(EXAMPLES / cfg), "--init", "--residuals",
                                "--jacobian", "--json")
    assert rc == 0
    with furnace.Block(EXAMPLES / cfg) as b:
        b.initialise()
        res = b.residuals()
        jac = b.jacobian()
    assert res.shape == (len(expected["residuals"]),)
    np.testing.assert_allclose(res, [e["value"] for e in expected["residuals"]], rtol=1e-12, atol=1e-12)
    want = np.array(expected["jacobian"])
    np.testing.assert_array_equal(jac.rows, want[:, 0].astype(int) - 1)
    np.testing.assert_array_equal(jac.cols, want[:, 1].astype(int) - 1)
    np.testing.assert_allclose(jac.values, want[:, 2], rtol=1e-12, atol=1e-12)
    assert jac.shape == (len(expected["residuals"]), len(expected["variables"]))


def test_jacobian_as_matrices(workdir):
    with furnace.Block(EXAMPLES / "ETHANE.CFG") as b:
        b.initialise()
        jac = b.jacobian()
        dense = jac.to_dense()
        assert dense.shape == (b.neq, b.nvar)
        np.testing.assert_array_equal(dense[jac.rows, jac.cols], jac.values)
        assert np.count_nonzero(dense) <= b.nnz
        pytest.importorskip("scipy")
        m = b.jacobian_matrix()
        assert m.shape == jac.shape
        np.testing.assert_array_equal(m.toarray(), dense)


def test_variables_view_and_settable(workdir):
    with furnace.Block(EXAMPLES / "ETHANE.CFG") as b:
        b.initialise()
        v = b.variables
        assert len(v) == b.nvar and "coil_outlet_temp" in v and "NO_SUCH_THING" not in v
        cot = v["coil_outlet_temp"]  # any case
        assert (cot.name, cot.unit, cot.spec) == ("COIL_OUTLET_TEMP", "K", "N")
        # A value in another unit is converted to the host's unit.
        v["COIL_OUTLET_TEMP"] = (840, "C")
        assert cot.value == pytest.approx(1113.15)
        v["COIL_OUTLET_TEMP"] = "1500F"
        assert cot.value == pytest.approx((1500 - 32) / 1.8 + 273.15)
        cot.value = 1100.0
        assert b.x[cot.index] == 1100.0
        cot.spec = "B"
        assert v["COIL_OUTLET_TEMP"].spec == "B"
        x = b.x
        x[cot.index] = 1101.0
        b.x = x
        assert cot.value == 1101.0
        d = v.to_dict()
        assert d["COIL_OUTLET_TEMP"] == (1101.0, "K", "B")


def test_bad_variable_access_raises(workdir):
    with furnace.Block(EXAMPLES / "ETHANE.CFG") as b:
        v = b.variables
        with pytest.raises(KeyError, match="no variable NO_SUCH"):
            v["NO_SUCH"]
        with pytest.raises(KeyError):
            v["NO_SUCH"] = 1.0
        with pytest.raises(ValueError, match="N \\(fixed\\) or B \\(free\\)"):
            v["COIL_OUTLET_TEMP"].spec = "X"
        with pytest.raises(ValueError, match="not a unit of"):
            v["COIL_OUTLET_TEMP"] = (1, "KG/H")
        with pytest.raises(ValueError, match="x takes"):
            b.x = np.zeros(3)
        for i in (-1, b.nvar, 10**9):  # the raw index calls behind the view
            with pytest.raises(IndexError):
                b._b.value(i)
            with pytest.raises(IndexError):
                b._b.set_spec(i, "N")


def test_residuals_follow_the_variables(workdir):
    # Moving a fixed input off the solved point makes equations nonzero; moving
    # it back restores the residuals exactly.
    with furnace.Block(EXAMPLES / "ETHANE.CFG") as b:
        r = b.solve()
        assert r.converged
        base = b.residuals()
        x0 = b.x
        b.variables["INLET_TEMP"] = b.variables["INLET_TEMP"].value + 10.0
        moved = b.residuals()
        assert np.max(np.abs(moved - base)) > 1e-6
        b.x = x0
        np.testing.assert_array_equal(b.residuals(), base)


# Bad input: the exception and a part of its text.
BAD_CALLS = [
    ("no file", lambda: furnace.Block(EXAMPLES / "NOPE.CFG"), FileNotFoundError, "no such file"),
    ("bad setting", lambda: furnace.Block(EXAMPLES / "ETHANE.CFG", {"NOPE": 1}), ValueError,
     "unknown setting"),
    ("bad setting value", lambda: furnace.Block(EXAMPLES / "ETHANE.CFG", {"DDX": "x"}), ValueError,
     "DDX"),
]


@pytest.mark.parametrize("what,call,exc,text", BAD_CALLS, ids=[c[0] for c in BAD_CALLS])
def test_bad_creation_raises(workdir, what, call, exc, text):
    with pytest.raises(exc, match=text):
        call()


BAD_SOLVES = [
    ("unknown spec", {"spec": {"NO_SUCH": 1}}, KeyError, "no variable NO_SUCH"),
    ("unknown free", {"free": ["NO_SUCH"]}, KeyError, "no variable NO_SUCH"),
    ("not a number", {"spec": {"COIL_OUTLET_TEMP": "hot"}}, ValueError, "not a number"),
    ("not finite", {"spec": {"COIL_OUTLET_TEMP": float("nan")}}, ValueError, "finite"),
    ("wrong unit", {"spec": {"COIL_OUTLET_TEMP": (840, "KG/H")}}, ValueError, "not a unit of"),
    ("unknown unit", {"spec": {"COIL_OUTLET_TEMP": (840, "FURLONG")}}, ValueError, "COIL_OUTLET_TEMP"),
    ("unit on a ratio", {"spec": {"SEVERITY_CONVERSION": "65%"}}, ValueError, "takes no unit"),
    ("not square", {"free": ["COIL_OUTLET_TEMP"]}, ValueError, "not square: .* free 1 more|fix 1 more"),
    ("bad units", {"units": "imperial"}, ValueError, "si, metric or field"),
    ("no iterations", {"max_iterations": 0}, ValueError, "iteration"),
    ("bad tolerance", {"tolerance": -1.0}, ValueError, "tolerance"),
]


@pytest.mark.parametrize("what,kw,exc,text", BAD_SOLVES, ids=[c[0] for c in BAD_SOLVES])
def test_bad_solve_raises_and_leaves_the_block_usable(workdir, what, kw, exc, text):
    with furnace.Block(EXAMPLES / "ETHANE.CFG") as b:
        b.initialise()
        x0 = b.x
        with pytest.raises(exc, match=text):
            b.solve(**kw)
        np.testing.assert_array_equal(b.x, x0)  # refused: nothing changed
        assert b.solve().converged


def test_failed_creation_carries_the_blocks_message(workdir):
    bad = workdir / "BROKEN.CFG"
    bad.write_text("FURNACE CONFIGURATION FILE = no_such_geometry.fgeom\n")
    with pytest.raises(furnace.FurnaceError, match="could not be created") as e:
        furnace.Block(bad)
    assert "No stream components have been defined." in str(e.value)  # the block's own words
    assert os.getcwd() == str(workdir)


def test_fault_of_the_cfg_file_raises_at_initialisation(workdir):
    # A per-cent unit on a ratio the block holds as it is: the command's check
    # of the file refuses it, and so does the module, in the same words.
    import shutil

    for f in ("ETHANE.CFG", "ethane.fgeom"):
        shutil.copy(EXAMPLES / f, workdir / f)
    cfg = workdir / "ETHANE.CFG"
    cfg.write_text(cfg.read_text() + "SPEC SEVERITY_CONVERSION (%) = 65\n")
    out = subprocess.run([str(conftest.COMMAND), "--output-dir", str(workdir), "solve", str(cfg),
                          "--quiet"], cwd=workdir, capture_output=True, text=True)
    assert out.returncode == 1
    with furnace.Block(cfg) as b:
        with pytest.raises(furnace.FurnaceError, match="takes no unit") as e:
            b.initialise()
    for line in str(e.value).splitlines()[1:]:
        assert line.removeprefix("warning: ") in out.stderr


def test_failed_initialisation_raises_with_the_blocks_message(workdir):
    # The plant example has no inlet stream without a steam ratio.
    with furnace.Block(EXAMPLES / "ETHANE_PLANT.CFG") as b:
        with pytest.raises(furnace.FurnaceError, match="no feed stream"):
            b.initialise()


def test_closed_block_raises(workdir):
    b = furnace.Block(EXAMPLES / "ETHANE.CFG")
    v = b.variables
    b.close()
    b.close()  # twice is harmless
    assert b.closed and repr(b) == "Block(closed)"
    for call in (b.initialise, b.residuals, b.jacobian, b.solve, lambda: b.nvar, lambda: b.x,
                 lambda: v["COIL_OUTLET_TEMP"].value):
        with pytest.raises(furnace.FurnaceError, match="closed"):
            call()


def test_block_is_destroyed_when_closed_or_collected(workdir):
    before = furnace.storage_words_in_use()
    b = furnace.Block(EXAMPLES / "ETHANE.CFG")
    b.solve()
    assert furnace.storage_words_in_use() > before
    del b
    gc.collect()
    assert furnace.storage_words_in_use() == before
    with furnace.Block(EXAMPLES / "ETHANE.CFG") as b:
        b.initialise()
        assert furnace.storage_words_in_use() > before
    assert b.closed and furnace.storage_words_in_use() == before


def test_current_directory_is_kept(workdir):
    with furnace.Block(EXAMPLES / "ETHANE.CFG") as b:
        assert os.getcwd() == str(workdir)
        b.solve()
        assert os.getcwd() == str(workdir)
        b.residuals()
        assert os.getcwd() == str(workdir)


def test_two_blocks_at_once_keep_their_own_results(workdir):
    with furnace.Block(EXAMPLES / "ETHANE.CFG") as a, furnace.Block(EXAMPLES / "PROPANE.CFG") as p:
        ra = a.solve()
        rp = p.solve()
        a2 = furnace.Block(EXAMPLES / "ETHANE.CFG")
        ra2 = a2.solve()
        a2.close()
        assert ra.converged and rp.converged
        assert ra.variables == ra2.variables
        # Messages after a block is closed still reach the others.
        with pytest.raises(furnace.FurnaceError, match="no feed stream"):
            with furnace.Block(EXAMPLES / "ETHANE_PLANT.CFG") as plant:
                plant.initialise()


def test_step_settings_are_the_processs(workdir):
    # The block library reads DDX and DOFF at its first Jacobian in a process:
    # in a fresh interpreter a block's setting gives the command's Jacobian with
    # the same setting; later, another value is refused rather than ignored.
    expected, rc = command_json(workdir, "--set", "DDX=1e-3", "eval", str(EXAMPLES / "ETHANE.CFG"),
                                "--init", "--jacobian", "--json")
    assert rc == 0
    script = (
        "import furnace, json, sys\n"
        f"b = furnace.Block({str(EXAMPLES / 'ETHANE.CFG')!r}, settings={{'DDX': 1e-3}})\n"
        "b.initialise()\n"
        "json.dump(list(b.jacobian().values), sys.stdout)\n")
    out = subprocess.run([sys.executable, "-c", script], cwd=workdir, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    np.testing.assert_allclose(json.loads(out.stdout), [v for _, _, v in expected["jacobian"]],
                               rtol=1e-12, atol=1e-12)
    with furnace.Block(EXAMPLES / "ETHANE.CFG") as b:
        b.initialise()
        j0 = b.jacobian().values
    with pytest.raises(ValueError, match="once per process"):
        furnace.Block(EXAMPLES / "ETHANE.CFG", settings={"DDX": 1e-3})
    # The refused block's setting did not stay behind.
    with furnace.Block(EXAMPLES / "ETHANE.CFG") as c:
        c.initialise()
        np.testing.assert_array_equal(c.jacobian().values, j0)


def test_steam_ratio_only_before_initialisation(workdir):
    with furnace.Block(EXAMPLES / "ETHANE_PLANT.CFG") as b:
        b.initialise(steam_ratio=0.35)
        with pytest.raises(ValueError, match="before initialisation"):
            b.solve(steam_ratio=0.35)
        assert b.solve().converged
    with furnace.Block(EXAMPLES / "ETHANE_PLANT.CFG") as b:
        with pytest.raises(ValueError, match="steam ratio"):
            b.initialise(steam_ratio=-1)


def test_result_summary_reads_like_the_command(workdir):
    with furnace.Block(EXAMPLES / "ETHANE.CFG") as b:
        r = b.solve()
    text = str(r.summary)
    assert "coil outlet temperature (COT)" in text and "yields" in text
    assert r.summary["coil_outlet_temp"] == pytest.approx(835.0)
    assert r.history[0]["iteration"] == 0 and r.history[-1]["iteration"] == r.iterations
    assert r.furnace_calls >= r.history[-1]["furnace_calls"] > 0


def test_pandas_tables(workdir):
    pd = pytest.importorskip("pandas")
    with furnace.Block(EXAMPLES / "ETHANE.CFG") as b:
        r = b.solve()
        frame = b.variables.to_frame()
    assert list(frame.columns) == ["value", "unit", "spec"] and len(frame) == len(r.variables)
    assert frame.loc["COIL_OUTLET_TEMP", "value"] == r.variables["COIL_OUTLET_TEMP"][0]
    y = r.summary.yields_frame()
    assert isinstance(y, pd.DataFrame) and y.index[0] == r.summary.yields[0]["component"]
    assert y["dry_wt_pct"].sum() == pytest.approx(100.0)


def test_cot_sweep_example_writes_its_table(workdir):
    script = EXAMPLES.parent / "python" / "examples" / "cot_sweep.py"
    out = subprocess.run([sys.executable, str(script), str(workdir / "sweep.csv")], cwd=workdir,
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    import csv

    rows = list(csv.DictReader((workdir / "sweep.csv").open()))
    assert len(rows) == 7
    conversion = [float(r["conversion"]) for r in rows]
    tmt = [float(r["max_tmt_c"]) for r in rows]
    assert conversion == sorted(conversion) and tmt == sorted(tmt)  # hotter coil, more of both
    # The sweep's 835 C point is the example's own solution.
    assert float(rows[3]["conversion"]) == pytest.approx(57.5443, abs=1e-3)


def test_installed_package_works_in_a_virtual_environment(tmp_path):
    # cmake --install puts the package beside the libraries; a virtual
    # environment made with --system-site-packages (numpy from Debian) finds
    # it through a .pth file and solves the installed example from elsewhere.
    from conftest import BUILD

    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)], check=True,
                   capture_output=True)
    packages = list(prefix.glob("lib/python3*/dist-packages"))
    assert len(packages) == 1 and (packages[0] / "furnace" / "__init__.py").exists()
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(venv)],
                   check=True)
    site = subprocess.run([str(venv / "bin" / "python"), "-c", "import site; print(site.getsitepackages()[0])"],
                          check=True, capture_output=True, text=True).stdout.strip()
    pathlib.Path(site, "furnace.pth").write_text(str(packages[0]) + "\n")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "FURNACE_DATA")}
    cfg = prefix / "share" / "furnace" / "examples" / "ETHANE.CFG"
    script = ("import furnace; r = furnace.Block(%r).solve(); "
              "print(furnace.__file__, r.converged, r.iterations)" % str(cfg))
    out = subprocess.run([str(venv / "bin" / "python"), "-c", script], cwd=tmp_path, env=env,
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    where, converged, iterations = out.stdout.split()
    assert where.startswith(str(prefix)) and converged == "True" and iterations == "6"


def test_optimize_within_the_limits(workdir):
    # Most ethylene with COT between 820 and 850 C and the hottest tube at
    # most 970 C (or 960 C): the tube limit binds, a tighter one costs ethylene.
    objective = "max 28.054 * EFFL_MOLES * EFFL_ETHYLENE"
    best = {}
    for tmt in (970, 960):
        with furnace.Block(EXAMPLES / "ETHANE.CFG") as b:
            assert b.solve().converged
            r = b.optimize(objective, free={"COIL_OUTLET_TEMP": ("820C", "850C")},
                           bounds={"TUBE_4_MAX_TMT": (None, (tmt, "C"))})
            assert r.success, r.status
            v = b.variables
            assert v["TUBE_4_MAX_TMT"].value == pytest.approx(tmt + 273.15, abs=1e-3)
            assert 820 + 273.15 <= v["COIL_OUTLET_TEMP"].value <= 850 + 273.15
            assert v["COIL_OUTLET_TEMP"].spec == "N"  # specifications as they were
            assert r.objective == pytest.approx(
                28.054 * v["EFFL_MOLES"].value * v["EFFL_ETHYLENE"].value, rel=1e-9)
            assert [a["name"] for a in r.active] == ["TUBE_4_MAX_TMT"]
            np.testing.assert_array_equal(r.x, b.x)
            # The optimum is a solution of the block's equations.
            assert b.solve().iterations <= 1
            best[tmt] = r.objective
    assert best[960] < best[970]


BAD_OPTIMIZE = [
    ("bad objective", ("max NO_SUCH_VAR",), {}, "objective"),
    ("freeing a free variable", ("max EFFL_MOLES",), {"free": {"RADIANT_WALL_TEMP": (None, None)}},
     "free already"),
    ("limits not a pair", ("max EFFL_MOLES",), {"free": {"COIL_OUTLET_TEMP": 5}}, "pair"),
    ("limits crossed", ("max EFFL_MOLES",), {"free": {"COIL_OUTLET_TEMP": (900, 800)}}, "above"),
    ("bad constraint", ("max EFFL_MOLES",), {"constraints": [("EFFL_MOLES +", 0, 1)]}, "constraint"),
    ("constraint not a triple", ("max EFFL_MOLES",), {"constraints": ["EFFL_MOLES"]}, "expression, lower, upper"),
    ("no iterations", ("max EFFL_MOLES",), {"max_iterations": 0}, "max_iterations"),
]


@pytest.mark.parametrize("what,args,kw,text", BAD_OPTIMIZE, ids=[c[0] for c in BAD_OPTIMIZE])
def test_bad_optimize_raises(workdir, what, args, kw, text):
    with furnace.Block(EXAMPLES / "ETHANE.CFG") as b:
        b.solve()
        x0 = b.x
        with pytest.raises((ValueError, KeyError), match=text):
            b.optimize(*args, **kw)
        np.testing.assert_array_equal(b.x, x0)
