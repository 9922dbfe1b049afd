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
           "storage_words_in_use"]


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
        import pandas as pd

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
        import pandas as pd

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
