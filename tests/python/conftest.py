import json
import os
import pathlib
import subprocess

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[2]
EXAMPLES = SOURCE / "examples"
BUILD = pathlib.Path(os.environ.get("FURNACE_BUILD_DIR", SOURCE / "build")).resolve()
COMMAND = BUILD / "bin" / "furnace"


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """A directory of its own for the listings, as the current directory."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


def command_json(workdir, *args):
    """The command's one JSON object for the arguments (run in workdir)."""
    out = subprocess.run([str(COMMAND), "--output-dir", str(workdir / "cmd"), *args],
                         cwd=workdir, capture_output=True, text=True)
    assert out.stdout, out.stderr
    return json.loads(out.stdout), out.returncode

# Subprocesses run in other directories: the package's path must not be relative.
if os.environ.get("PYTHONPATH"):
    os.environ["PYTHONPATH"] = os.pathsep.join(
        str(pathlib.Path(p).resolve()) for p in os.environ["PYTHONPATH"].split(os.pathsep) if p)
