"""The steam-cracking furnace block from Python.

    import furnace
    with furnace.Block("examples/ETHANE.CFG") as b:
        r = b.solve(spec={"SEVERITY_CONVERSION": 65}, free=["COIL_OUTLET_TEMP"])
        print(r.summary)

Values are in the host's units (K, Pa, kg/s, ...) unless given with a unit,
as a (value, unit) pair or a text: ``(840, "C")`` or ``"840C"``.
"""
import json
from collections import namedtuple
from collections.abc import Mapping

import numpy as np

from ._furnace import FurnaceError, _Block, storage_words_in_use

__all__ = ["Block", "FurnaceError", "Result", "Jacobian", "Variable", "OptimizeResult",
           "Table", "SweepResult", "RunLengthResult", "Profile", "storage_words_in_use"]


def _pandas(what):
    try:
        import pandas
    except ImportError as e:
        raise ImportError(f"{what} needs pandas (apt-get install python3-pandas); "
                          "to_dict() gives the same columns as numpy arrays") from e
    return pandas


class Variable:
    """One variable of a block: its value (host units), unit and fixed/free code.

    ``value`` and ``spec`` are settable; ``spec`` is "N" (fixed) or "B" (free).
    """

    __slots__ = ("_b", "index", "name")

    def __init__(self, block, index, name):
        self._b = block
        self.index = index
        self.name = name

    @property
    def value(self):
        return self._b.value(self.index)

    @value.setter
    def value(self, v):
        self._b.set_value(self.index, v)

    @property
    def unit(self):
        return self._b.unit(self.index)

    @property
    def spec(self):
        return self._b.spec(self.index)

    @spec.setter
    def spec(self, code):
        self._b.set_spec(self.index, code)

    @property
    def fixed(self):
        return self.spec == "N"

    def __repr__(self):
        return f"Variable({self.name!r}, value={self.value!r}, unit={self.unit!r}, spec={self.spec!r})"


class Variables(Mapping):
    """The block's variables by name (any case), in block order.

    ``block.variables["INLET_TEMP"] = 900`` sets a value in host units;
    ``= (627, "C")`` or ``= "627C"`` in another unit.
    """

    def __init__(self, block):
        self._b = block
        self._names = block.names()

    def __getitem__(self, name):
        i = self._b.index(name)
        return Variable(self._b, i, self._names[i])

    def __setitem__(self, name, value):
        self._b.set_value(self._b.index(name), value)

    def __contains__(self, name):
        try:
            self._b.index(name)
            return True
        except KeyError:
            return False

    def __iter__(self):
        return iter(self._names)

    def __len__(self):
        return len(self._names)

    def to_dict(self):
        """{name: (value, unit, spec)}"""
        return {n: (self._b.value(i), self._b.unit(i), self._b.spec(i)) for i, n in enumerate(self._names)}

    def to_frame(self):
        """The variables as a pandas DataFrame (name, value, unit, spec)."""
        pd = _pandas("to_frame")

        d = self.to_dict()
        return pd.DataFrame(
            {"value": [v[0] for v in d.values()], "unit": [v[1] for v in d.values()],
             "spec": [v[2] for v in d.values()]},
            index=pd.Index(list(d.keys()), name="name"))


class Jacobian(namedtuple("Jacobian", "rows cols values shape")):
    """The Jacobian's nonzeros as coordinate arrays (zero-based, pattern order)."""

    __slots__ = ()

    def to_scipy(self):
        """The Jacobian as a scipy.sparse CSR matrix (needs SciPy)."""
        import scipy.sparse

        return scipy.sparse.csr_matrix((self.values, (self.rows, self.cols)), shape=self.shape)

    def to_dense(self):
        a = np.zeros(self.shape)
        a[self.rows, self.cols] = self.values
        return a


class Summary:
    """The engineering-unit results summary; str() is the command's table."""

    def __init__(self, text, data):
        self.text = text
        self.data = data  # as the command's --json "summary" object
        self.yields = data.get("yields", [])
        self.items = {k: v for k, v in data.items() if isinstance(v, dict)}

    def __getitem__(self, key):
        return self.items[key]["value"]

    def __contains__(self, key):
        return key in self.items

    def __str__(self):
        return self.text

    def __repr__(self):
        return "Summary(\n" + self.text + ")"

    def yields_frame(self):
        """The yields as a pandas DataFrame indexed by component."""
        pd = _pandas("yields_frame")

        return pd.DataFrame(self.yields).set_index("component")


class Result:
    """How a solve ended: converged, message, iterations, furnace_calls,
    residual_norm, history (one dict per iterate, 0 the start), summary,
    variables ({name: (value, unit, spec)} at the end) and messages."""

    def __init__(self, raw, variables):
        self.converged = raw["converged"]
        self.message = raw["message"]
        self.iterations = raw["iterations"]
        self.furnace_calls = raw["furnace_calls"]
        self.residual_norm = raw["residual_norm"]
        self.history = raw["history"]
        self.scaled_residuals = raw["scaled_residuals"]
        self.summary = Summary(raw["summary_text"], json.loads(raw["summary_json"]))
        self.variables = variables
        self.messages = raw["messages"]

    def __bool__(self):
        return bool(self.converged)

    def __repr__(self):
        return (f"Result(converged={self.converged}, message={self.message!r}, "
                f"iterations={self.iterations}, furnace_calls={self.furnace_calls})")


class Table:
    """Columns of equal length by name, in order: ``table["MAX_TMT"]`` is a
    numpy array; ``units`` gives each column's unit ("" for none), ``records``
    one dict per row, ``to_csv()`` the command's CSV text."""

    def __init__(self, raw):
        self.columns = list(raw["columns"])
        self.units = dict(zip(self.columns, raw["units"]))
        self._data = {c: np.asarray(v) for c, v in zip(self.columns, raw["data"])}
        self._csv = raw["csv"]
        self.messages = raw.get("messages", [])

    def __getitem__(self, column):
        return self._data[column]

    def __contains__(self, column):
        return column in self._data

    def __len__(self):
        return len(self._data[self.columns[0]]) if self.columns else 0

    @property
    def records(self):
        return [{c: self._data[c][i].item() if hasattr(self._data[c][i], "item") else self._data[c][i]
                 for c in self.columns} for i in range(len(self))]

    def to_dict(self):
        """{column: numpy array}, in column order."""
        return dict(self._data)

    def to_frame(self):
        """The table as a pandas DataFrame (needs pandas)."""
        return _pandas("to_frame").DataFrame(self.to_dict(), columns=self.columns)

    def to_csv(self, path=None):
        """The table as the command writes it with --csv; into `path` when given."""
        if path is not None:
            with open(path, "w", newline="") as f:
                f.write(self._csv)
        return self._csv


class SweepResult(Table):
    """The cases of a sweep, one row each: case, the varied variables, the
    reported quantities (engineering units; NaN when not converged),
    converged, iterations, start ("previous", "initial" or "halved step")."""

    @property
    def converged(self):
        """Whether every case converged."""
        return bool(np.all(self["converged"]))

    def __repr__(self):
        return f"SweepResult({len(self)} cases, {int(np.sum(self['converged']))} converged)"


class RunLengthResult(Table):
    """The steps of a run length, one row each: day, the reported quantities,
    converged, iterations. run_length: days until the first limit (None when
    none was reached); limit: its quantity; stopped: why the run ended early
    (None when it did not); verdict: the command's closing line; profiled:
    the coke thicknesses that follow the block's coke profile of the last
    tube (not grown by their own rates)."""

    def __init__(self, raw):
        super().__init__(raw)
        self.run_length = raw["run_length"]
        self.limit = raw["limit"]
        self.stopped = raw["stopped"]
        self.verdict = raw["verdict"]
        self.profiled = list(raw["profiled"])

    def __repr__(self):
        return f"RunLengthResult({self.verdict!r})"


class Profile(Table):
    """The states along the coil on the furnace program's grid, one row per
    point, in its units (C, kg/cm2 absolute, kcal/h/m2, mm, mm/30d); column
    "section" is 0 for the coil, t for exchanger t. tube_boundaries: where
    each tube after the first begins, m."""

    def __init__(self, raw):
        rows = np.asarray(raw["rows"])
        super().__init__({"columns": raw["columns"], "units": raw["units"],
                          "data": [rows[:, k].copy() for k in range(rows.shape[1])],
                          "csv": raw["csv"], "messages": raw.get("messages", [])})
        self.rows = rows
        self.tube_boundaries = np.asarray(raw["tube_boundaries"])

    def section(self, number=0):
        """The rows of one section (0: the coil) as {column: numpy array}."""
        keep = self["section"] == number
        return {c: v[keep] for c, v in self.to_dict().items()}

    def __repr__(self):
        return f"Profile({len(self)} points)"


def _number(value, what):
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise ValueError(f"{what}: {value!r} is not a number")
    return repr(float(value))


def _vary_text(name, value):
    """NAME=FROM:TO:STEPS[UNIT] of the command from (FROM, TO, STEPS[, UNIT]) or "FROM:TO:STEPS[UNIT]"."""
    if isinstance(value, str):
        return f"{name}={value}"
    if not isinstance(value, (tuple, list)) or len(value) not in (3, 4):
        raise ValueError(f"vary {name}: expected (FROM, TO, STEPS) or (FROM, TO, STEPS, UNIT), "
                         f"not {value!r}")
    steps = value[2]
    if isinstance(steps, bool) or not isinstance(steps, (int, np.integer)):
        raise ValueError(f"vary {name}: STEPS must be a whole number of cases, 1 to 100000, "
                         f"not {steps!r}")
    unit = str(value[3]) if len(value) == 4 else ""
    return (f"{name}={_number(value[0], f'vary {name} FROM')}:{_number(value[1], f'vary {name} TO')}"
            f":{int(steps)}{unit}")


def _limit_text(name, value):
    """NAME=VALUE[UNIT] from a number (host units), (VALUE, UNIT) or "VALUE[UNIT]"."""
    if isinstance(value, str):
        return f"{name}={value}"
    if isinstance(value, (tuple, list)) and len(value) == 2:
        return f"{name}={_number(value[0], f'limits {name}')}{value[1]}"
    return f"{name}={_number(value, f'limits {name}')}"


def _check_progress(progress):
    if progress is not None and not callable(progress):
        raise ValueError(f"progress is called as progress(done, total, failed): {progress!r} "
                         "is not callable")


def _names(names, what):
    if isinstance(names, str):
        return [names]
    out = list(names)
    for n in out:
        if not isinstance(n, str):
            raise ValueError(f"{what}: {n!r} is not a name")
    return out


class Block:
    """A furnace block created from a CFG file, as the command creates it.

    settings: host settings by name ({"DDX": 1e-6}); output_dir: where the
    error listing, report and history go (the current directory); plugin,
    program: other block or furnace program libraries; keep_going: errors the
    block reports do not raise (failed requests still do).
    """

    def __init__(self, cfg_path, settings=None, *, output_dir="", plugin="", program="",
                 keep_going=False):
        self._b = _Block(str(cfg_path), dict(settings or {}), str(output_dir), str(plugin),
                         str(program), bool(keep_going))
        self._variables = None

    # -- life
    def close(self):
        """Destroy the block now (also done when the object is collected)."""
        self._b.close()

    @property
    def closed(self):
        return self._b.closed

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        if self.closed:
            return "Block(closed)"
        return f"Block({str(self._b.cfg_path)!r}, nvar={self.nvar}, neq={self.neq})"

    # -- layout
    @property
    def nvar(self):
        return self._b.nvar

    @property
    def neq(self):
        return self._b.neq

    @property
    def nnz(self):
        return self._b.nnz

    @property
    def equations(self):
        return self._b.equations()

    @property
    def variables(self):
        if self._variables is None or self.closed:
            self._variables = Variables(self._b)
        return self._variables

    @property
    def x(self):
        """The variable vector (a copy), host units; assign an array to set it."""
        return self._b.x

    @x.setter
    def x(self, values):
        self._b.x = values

    @property
    def messages(self):
        """Every error and warning the block has written: (error, text) pairs."""
        return self._b.messages()

    # -- requests
    def initialise(self, steam_ratio=None):
        """Initialise the block; returns its error count (errors raise FurnaceError).

        steam_ratio (kg steam per kg hydrocarbon): form the inlet stream from
        the CFG file's feeds first, as `furnace solve --steam-ratio` does.
        """
        return self._b.initialise(None if steam_ratio is None else float(steam_ratio))

    @property
    def initialised(self):
        return self._b.initialised

    def residuals(self):
        """The residuals at the current variables (request code 2), one per equation."""
        return self._b.residuals()

    def jacobian(self):
        """The Jacobian at the current variables (request code 7) as a Jacobian
        (rows, cols, values, shape); .to_scipy() gives a sparse matrix."""
        rows, cols, values, shape = self._b.jacobian()
        return Jacobian(rows, cols, values, tuple(shape))

    def jacobian_matrix(self):
        """The Jacobian as a scipy.sparse CSR matrix."""
        return self.jacobian().to_scipy()

    def solve(self, spec=None, free=(), estimate=None, *, max_iterations=50, tolerance=1e-8,
              units="metric", steam_ratio=None):
        """Solve with the host's Newton solver, as `furnace solve` does.

        spec: {name: value} to fix; free: names to release; estimate: {name:
        value} starting values. Initialises first when not yet initialised.
        units: si, metric or field for the summary. steam_ratio: form the
        inlet stream from the feeds before initialising (the fixed values of
        spec take the place of the CFG file's).
        """
        if isinstance(free, str):
            free = [free]
        raw = self._b.solve(dict(spec or {}), list(free), dict(estimate or {}), int(max_iterations),
                            float(tolerance), str(units),
                            None if steam_ratio is None else float(steam_ratio))
        return Result(raw, self.variables.to_dict())

    def sweep(self, vary, spec=None, free=(), report=(), *, units="metric", max_iterations=50,
              tolerance=1e-8, progress=None):
        """A case study, as `furnace sweep` runs it: each case solved from the
        previous converged one (on a failure retried from the initialised
        point, then by way of a case halfway).

        vary: {name: (FROM, TO, STEPS[, UNIT])}, STEPS cases from FROM to TO;
        two entries (or a list of two such dicts) make a grid. spec, free: as
        for solve, in every case. report: the quantities to report (variables,
        MAX_TMT, YIELD_<COMPONENT>). progress(done, total, failed) is called
        after each case. Initialises first when not yet initialised; the
        block's variables and fixed/free codes are as before afterwards.
        Returns a SweepResult.
        """
        _check_progress(progress)
        items = []
        for part in (vary if isinstance(vary, (list, tuple)) else [vary]):
            if not isinstance(part, Mapping):
                raise ValueError("vary is {name: (FROM, TO, STEPS[, UNIT])} or a list of such")
            items += [_vary_text(str(k), v) for k, v in part.items()]
        raw = self._b.sweep(items, dict(spec or {}), _names(free, "free"), _names(report, "report"),
                            str(units), int(max_iterations), float(tolerance), progress)
        return SweepResult(raw)

    def runlength(self, days, step=1.0, limits=None, spec=None, free=(), report=(), *,
                  units="metric", max_iterations=50, tolerance=1e-8, progress=None):
        """The run length, as `furnace runlength` finds it: at the operating
        point the coke of every tube and exchanger grows by its coking rate
        over each step of `step` days, each step solved from the previous one,
        until a limit is reached or `days` are over.

        limits: {quantity: value}, the value in host units, as (VALUE, UNIT)
        or "VALUE[UNIT]" ({"MAX_TMT": "1100C"}). spec, free, report, units,
        progress: as for sweep. The block's variables (coke thicknesses
        included) and codes are as before afterwards. Returns a RunLengthResult.
        """
        _check_progress(progress)
        if isinstance(limits, Mapping):
            texts = [_limit_text(str(k), v) for k, v in limits.items()]
        elif limits is None:
            texts = []
        else:
            raise ValueError("limits is {quantity: value}")
        raw = self._b.runlength(float(days), float(step), texts, dict(spec or {}),
                                _names(free, "free"), _names(report, "report"), str(units),
                                int(max_iterations), float(tolerance), progress)
        return RunLengthResult(raw)

    def profile(self, spec=None, free=(), estimate=None, *, max_iterations=50, tolerance=1e-8):
        """The states along the coil at the last converged solve, as `furnace
        profile --csv` writes them. Given spec, free or estimate, or when the
        block has no converged point yet, solves first (FurnaceError when
        that does not converge). Returns a Profile.
        """
        if spec or free or estimate or not self._b.has_converged_point:
            r = self.solve(spec, free, estimate, max_iterations=max_iterations,
                           tolerance=tolerance)
            if not r.converged:
                raise FurnaceError(f"{self._b.cfg_path}: the solve did not converge ({r.message}), "
                                   "so there is no profile")
        return Profile(self._b.profile())


class OptimizeResult(dict):
    """How an optimisation ended (a dict with attribute access): success,
    status, iterations, objective, primal_infeasibility, dual_infeasibility,
    furnace_calls, x, active (limits in force), history, messages."""

    __getattr__ = dict.__getitem__

    def __bool__(self):
        return bool(self["success"])


def _optimize(self, objective, free=None, bounds=None, constraints=(), *, max_iterations=200,
              tolerance=1e-7, constraint_tolerance=1e-6):
    """Optimise from the block's current point (a converged simulation) with the host's optimiser.

    objective: "[max|min] EXPR" of block variables ("max 28.054 * EFFL_MOLES *
    EFFL_ETHYLENE"); free: fixed variables made degrees of freedom, {name:
    (lower, upper)}; bounds: limits on free variables, {name: (lower,
    upper)}; constraints: [(EXPR, lower, upper)]. Limits in host units or
    with a unit ("850C"); None for no limit. The block's variables receive
    the optimum when it succeeds; its specifications stay as they were.
    """
    raw = self._b.optimize(str(objective), dict(free or {}), dict(bounds or {}), list(constraints),
                           int(max_iterations), float(tolerance), float(constraint_tolerance))
    return OptimizeResult(raw)


Block.optimize = _optimize
