import subprocess
import sys

import numpy as np
import pytest

import furnace
from conftest import COMMAND, EXAMPLES

ETHANE = EXAMPLES / "ETHANE.CFG"


def command(workdir, *args):
    """Run the command in workdir with its listings kept apart; the finished process."""
    return subprocess.run([str(COMMAND), "--output-dir", str(workdir / "cmd"), *args], cwd=workdir,
                          capture_output=True, text=True)


def command_csv(workdir, *args):
    """The CSV file the command writes for the arguments, with its process."""
    out = command(workdir, *args, "--csv", str(workdir / "out.csv"))
    assert (workdir / "out.csv").exists(), out.stderr
    return (workdir / "out.csv").read_text(), out


def block_state(b):
    return b.x, [b.variables[n].spec for n in b.variables]


# Each case: the Python call's arguments and the command's for the same study.
SWEEPS = [
    ({"vary": {"COIL_OUTLET_TEMP": (800, 870, 15, "C")}},
     ["--vary", "COIL_OUTLET_TEMP=800:870:15C"]),
    ({"cfg": "PROPANE.CFG", "vary": {"COIL_OUTLET_TEMP": (820, 850, 3, "C")}, "units": "field"},
     ["--vary", "COIL_OUTLET_TEMP=820:850:3C", "--units", "field"]),
    # A grid, a report and field units.
    ({"vary": [{"COIL_OUTLET_TEMP": (820, 860, 3, "C")}, {"INLET_PRES": "3:3.6:2kg/cm2"}],
      "report": ["YIELD_ETHYLENE", "MAX_TMT", "COIL_DP"], "units": "field"},
     ["--vary", "COIL_OUTLET_TEMP=820:860:3C", "--vary", "INLET_PRES=3:3.6:2kg/cm2",
      "--report", "YIELD_ETHYLENE", "--report", "MAX_TMT", "--report", "COIL_DP", "--units",
      "field"]),
    # Conversion held while the inlet temperature varies: COT is found.
    ({"vary": {"INLET_TEMP": (600, 680, 3, "C")}, "spec": {"SEVERITY_CONVERSION": 60},
      "free": ["COIL_OUTLET_TEMP"], "report": ["COIL_OUTLET_TEMP", "MAX_TMT"]},
     ["--vary", "INLET_TEMP=600:680:3C", "--spec", "SEVERITY_CONVERSION=60", "--free",
      "COIL_OUTLET_TEMP", "--report", "COIL_OUTLET_TEMP", "--report", "MAX_TMT"]),
]


@pytest.mark.parametrize("kw,args", SWEEPS, ids=["cot", "propane", "grid", "conversion"])
def test_sweep_equals_the_command(workdir, kw, args):
    kw = dict(kw)
    cfg = EXAMPLES / kw.pop("cfg", "ETHANE.CFG")
    expected, out = command_csv(workdir, "sweep", str(cfg), *args, "--quiet")
    assert out.returncode == 0, out.stderr
    with furnace.Block(cfg) as b:
        r = b.sweep(**kw)
    assert r.to_csv() == expected
    assert r.converged and len(r) == len(expected.splitlines()) - 1
    assert r.columns[0] == "case" and r.columns[-3:] == ["converged", "iterations", "start"]


def test_sweep_records_cases_that_fail_and_goes_on(workdir):
    # At 2.5 kg/cm2 the flow chokes: those cases fail after every retry.
    args = ["--vary", "COIL_OUTLET_TEMP=820:860:3C", "--vary", "INLET_PRES=2.5:3.5:3kg/cm2",
            "--report", "YIELD_ETHYLENE"]
    expected, out = command_csv(workdir, "sweep", str(ETHANE), *args, "--quiet")
    assert out.returncode == 1
    with furnace.Block(ETHANE) as b:
        r = b.sweep([{"COIL_OUTLET_TEMP": (820, 860, 3, "C")}, {"INLET_PRES": (2.5, 3.5, 3, "kg/cm2")}],
                    report="YIELD_ETHYLENE")
        assert b.solve().converged
    assert r.to_csv() == expected
    failed = ~r["converged"]
    assert not r.converged and list(r["INLET_PRES"][failed]) == [2.5, 2.5, 2.5]
    assert np.all(np.isnan(r["YIELD_ETHYLENE"][failed])) and not np.any(np.isnan(r["YIELD_ETHYLENE"][~failed]))
    assert set(r["start"][failed]) == {""}
    assert any(error and "chokes" in text for error, text in r.messages)


def test_cot_sweep_is_monotone_and_a_case_is_a_solve(workdir):
    with furnace.Block(ETHANE) as b:
        r = b.sweep({"COIL_OUTLET_TEMP": (800, 870, 15, "C")})
        single = b.solve(spec={"COIL_OUTLET_TEMP": (835, "C")})
    cot = r["COIL_OUTLET_TEMP"]
    assert isinstance(cot, np.ndarray) and cot[0] == 800 and cot[-1] == 870
    assert r.units["COIL_OUTLET_TEMP"] == "C" and r.units["YIELD_ETHYLENE"] == "wt% dry"
    for name in ("SEVERITY_CONVERSION", "YIELD_ETHYLENE", "MAX_TMT", "COIL_DP"):
        assert np.all(np.diff(r[name]) > 0), name
    assert list(r["start"]) == ["initial"] + ["previous"] * 14
    at = r.records[7]  # 835 C, the example's own operating point
    assert at["COIL_OUTLET_TEMP"] == pytest.approx(835.0)
    assert at["converged"] is True and isinstance(at["iterations"], int)
    assert at["SEVERITY_CONVERSION"] == pytest.approx(single.summary["severity_conversion"], rel=1e-7)
    tmt = max(v["value"] for k, v in single.summary.items.items() if k.endswith("max_tmt"))
    assert at["MAX_TMT"] == pytest.approx(tmt, rel=1e-7)
    d = r.to_dict()
    assert list(d) == r.columns and all(isinstance(v, np.ndarray) for v in d.values())


def test_study_leaves_the_block_as_it_was_and_tells_its_progress(workdir):
    calls = []
    with furnace.Block(ETHANE) as b:
        base = b.solve()
        x0, codes0 = block_state(b)
        r = b.sweep({"COIL_OUTLET_TEMP": (820, 850, 4, "C")}, spec={"INLET_TEMP": (640, "C")},
                    report="INLET_TEMP", progress=lambda *a: calls.append(a))
        x1, codes1 = block_state(b)
        np.testing.assert_array_equal(x1, x0)
        assert codes1 == codes0
        assert calls == [(1, 4, 0), (2, 4, 0), (3, 4, 0), (4, 4, 0)]
        assert r.converged and r.columns[2] == "INLET_TEMP"
        np.testing.assert_allclose(r["INLET_TEMP"], 640.0)
        run = b.runlength(days=4, step=2)
        np.testing.assert_array_equal(b.x, x0)  # the coke grew only within the run
        assert run.stopped is None and run.run_length is None and run.limit is None
        again = b.solve()
        assert again.converged and again.summary["coil_outlet_temp"] == base.summary["coil_outlet_temp"]

        # A callback that raises ends the study with its exception; the block is as it was.
        def stop(done, total, failed):
            if done == 2:
                raise RuntimeError("enough")

        with pytest.raises(RuntimeError, match="enough"):
            b.sweep({"COIL_OUTLET_TEMP": (820, 850, 4, "C")}, progress=stop)
        np.testing.assert_array_equal(b.x, x0)


RUNS = [
    # The pressure drop reaches its limit first, within a step.
    ({"days": 90, "limits": {"MAX_TMT": "1100C", "COIL_DP": (2, "kg/cm2")}},
     ["--days", "90", "--limit", "MAX_TMT=1100C", "--limit", "COIL_DP=2kg/cm2"], "COIL_DP"),
    ({"days": 3, "step": 1.5, "limits": {"MAX_TMT": (1200, "C")}, "report": ["MAX_TMT"]},
     ["--days", "3", "--step", "1.5", "--limit", "MAX_TMT=1200C", "--report", "MAX_TMT"], None),
    # A limit in host units (K) that the clean coil already exceeds.
    ({"days": 30, "limits": {"MAX_TMT": 1173.15}, "units": "si"},
     ["--days", "30", "--limit", "MAX_TMT=1173.15", "--units", "si"], "MAX_TMT"),
    # A convection section before the coil; the 213-position component model.
    ({"cfg": "TWOSECT.CFG", "days": 10, "step": 2.5, "limits": {"MAX_TMT": "1100C"}},
     ["--days", "10", "--step", "2.5", "--limit", "MAX_TMT=1100C"], None),
    ({"cfg": "SPYRO7.CFG", "days": 10, "step": 5, "limits": {"MAX_TMT": "1100C"}},
     ["--days", "10", "--step", "5", "--limit", "MAX_TMT=1100C"], None),
]


@pytest.mark.parametrize("kw,args,limit", RUNS,
                         ids=["dp-first", "no-limit", "at-start", "two-sections", "213-positions"])
def test_runlength_equals_the_command(workdir, kw, args, limit):
    kw = dict(kw)
    cfg = EXAMPLES / kw.pop("cfg", "ETHANE.CFG")
    expected, out = command_csv(workdir, "runlength", str(cfg), *args, "--quiet")
    assert out.returncode == 0, out.stderr
    with furnace.Block(cfg) as b:
        r = b.runlength(**kw)
    assert r.to_csv() == expected
    assert out.stdout.endswith(f"{cfg}: {r.verdict}\n")
    assert r.limit == limit and r.stopped is None
    if limit is None:
        days = kw["days"]
        assert r.run_length is None and r.verdict.startswith(f"no limit reached in {days} days")
    else:
        assert f"run length {r.run_length:.1f} days: {limit} reaches its limit" in r.verdict
    day = r["day"]
    assert day[0] == 0 and np.all(np.diff(day) > 0)
    if len(r) > 2:
        assert all(np.all(np.diff(r[q]) > 0) for q in ("MAX_TMT", "COIL_DP") if q in r)


@pytest.mark.parametrize("spec,args", [(None, []), ({"COIL_OUTLET_TEMP": "850C"},
                                                     ["--spec", "COIL_OUTLET_TEMP=850C"])],
                         ids=["as-given", "spec"])
def test_profile_equals_the_command_and_the_summary(workdir, spec, args):
    expected, out = command_csv(workdir, "profile", str(ETHANE), *args)
    assert out.returncode == 0, out.stderr
    with furnace.Block(ETHANE) as b:
        if spec is None:
            summary = b.solve().summary
            p = b.profile()
        else:
            p = b.profile(spec=spec)
            summary = b.solve().summary  # from the converged point: the same solution
    assert p.to_csv() == expected
    assert p.columns[:4] == ["section", "tube", "length", "gas_temp"]
    assert p.units["gas_temp"] == "C" and p.units["pressure"] == "kg/cm2"
    assert p.rows.shape == (len(p), len(p.columns))
    coil = p.section(0)
    assert coil["gas_temp"][-1] == pytest.approx(summary["coil_outlet_temp"], rel=1e-9)
    tmt = max(v["value"] for k, v in summary.items.items() if k.endswith("max_tmt"))
    assert coil["outer_metal_temp"].max() == pytest.approx(tmt, rel=1e-9)
    assert np.all(np.diff(coil["length"]) >= 0) and len(p.tube_boundaries) >= 1


def test_profile_is_of_the_last_converged_point(workdir):
    with furnace.Block(ETHANE) as b:
        first = b.profile()  # no converged point yet: solves as the command does
        b.solve(spec={"COIL_OUTLET_TEMP": (850, "C")})
        b.variables["COIL_OUTLET_TEMP"] = (700, "C")  # moved away from the solution
        x = b.x
        p = b.profile()
        np.testing.assert_array_equal(b.x, x)
        assert first.section(0)["gas_temp"][-1] == pytest.approx(835.0, rel=1e-9)
        assert p.section(0)["gas_temp"][-1] == pytest.approx(850.0, rel=1e-9)
        with pytest.raises(furnace.FurnaceError, match="did not converge"):
            b.profile(spec={"COIL_OUTLET_TEMP": (860, "C")}, max_iterations=1)


BAD_STUDIES = [
    ("unknown variable", "sweep", {"vary": {"NO_SUCH": (1, 2, 3)}}, KeyError, "no variable NO_SUCH"),
    ("no cases", "sweep", {"vary": {"COIL_OUTLET_TEMP": (800, 870, 0, "C")}}, ValueError,
     "STEPS must be a whole number"),
    ("fractional steps", "sweep", {"vary": {"COIL_OUTLET_TEMP": (800, 870, 2.5, "C")}}, ValueError,
     "STEPS must be a whole number"),
    ("not a range", "sweep", {"vary": {"COIL_OUTLET_TEMP": 800}}, ValueError, "(FROM, TO, STEPS)"),
    ("wrong unit", "sweep", {"vary": {"COIL_OUTLET_TEMP": (800, 870, 3, "bar")}}, ValueError,
     "bar is not a unit of COIL_OUTLET_TEMP"),
    ("bad text", "sweep", {"vary": {"COIL_OUTLET_TEMP": "800:hot:3C"}}, ValueError,
     "FROM and TO must be finite numbers"),
    ("three varied", "sweep",
     {"vary": {"COIL_OUTLET_TEMP": (1, 2, 2), "INLET_TEMP": (1, 2, 2), "INLET_PRES": (1, 2, 2)}},
     ValueError, "two for a grid"),
    ("varied twice", "sweep",
     {"vary": [{"COIL_OUTLET_TEMP": (800, 870, 3, "C")}, {"coil_outlet_temp": (1, 2, 2)}]},
     ValueError, "varied twice"),
    ("unknown report", "sweep", {"vary": {"COIL_OUTLET_TEMP": (800, 870, 3, "C")},
                                 "report": ["YIELD_NOPE"]}, KeyError, "EFFL_NOPE_WF_DRY"),
    ("units", "sweep", {"vary": {"COIL_OUTLET_TEMP": (800, 870, 3, "C")}, "units": "imperial"},
     ValueError, "si, metric or field"),
    ("not square", "sweep", {"vary": {"COIL_OUTLET_TEMP": (800, 870, 3, "C")},
                             "free": ["INLET_TEMP"]}, ValueError, "not square"),
    ("no days", "runlength", {"days": 0}, ValueError, "positive numbers"),
    ("too many steps", "runlength", {"days": 1000, "step": 0.001}, ValueError,
     "more than 100000 steps"),
    ("limit unit", "runlength", {"days": 5, "limits": {"MAX_TMT": "1100bar"}}, ValueError,
     "not a unit of MAX_TMT"),
    ("limit of a ratio", "runlength", {"days": 5, "limits": {"SEVERITY_CONVERSION": "60C"}},
     ValueError, "takes no unit"),
    ("limit value", "runlength", {"days": 5, "limits": {"MAX_TMT": "hot"}}, ValueError,
     "not a finite number"),
    ("unknown limit", "runlength", {"days": 5, "limits": {"NO_SUCH": 3}}, KeyError,
     "no variable NO_SUCH"),
    ("limits not a dict", "runlength", {"days": 5, "limits": ["MAX_TMT=1100C"]}, ValueError,
     "{quantity: value}"),
    ("bad spec", "runlength", {"days": 5, "spec": {"COIL_OUTLET_TEMP": "840bar"}}, ValueError,
     "not a unit of"),
    ("bad tolerance", "runlength", {"days": 5, "tolerance": -1}, ValueError, "tolerance"),
    ("progress", "runlength", {"days": 5, "progress": 3}, ValueError, "not callable"),
]


@pytest.mark.parametrize("what,method,kw,exc,text", BAD_STUDIES, ids=[c[0] for c in BAD_STUDIES])
def test_bad_study_arguments_raise_and_leave_the_block_usable(workdir, what, method, kw, exc, text):
    with furnace.Block(ETHANE) as b:
        b.initialise()
        x0, codes0 = block_state(b)
        with pytest.raises(exc) as e:
            getattr(b, method)(**kw)
        assert text in str(e.value)
        x1, codes1 = block_state(b)
        np.testing.assert_array_equal(x1, x0)
        assert codes1 == codes0
        assert b.solve().converged


def test_tables_as_frames(workdir, monkeypatch):
    with furnace.Block(ETHANE) as b:
        r = b.sweep({"COIL_OUTLET_TEMP": (820, 850, 3, "C")})
        p = b.profile()
    with monkeypatch.context() as m:
        m.setitem(sys.modules, "pandas", None)  # as if pandas were not installed
        for table in (r, p):
            with pytest.raises(ImportError, match="to_frame needs pandas.*to_dict"):
                table.to_frame()
    pd = pytest.importorskip("pandas")
    frame = r.to_frame()
    assert isinstance(frame, pd.DataFrame) and list(frame.columns) == r.columns
    assert frame["MAX_TMT"].tolist() == r["MAX_TMT"].tolist()
    assert len(p.to_frame()) == len(p)
