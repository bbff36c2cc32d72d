"""The example notebook docs/examples/census.ipynb, run headless by Jupyter's nbconvert: it runs a
census, filters it and draws a tile, a gallery and the plot."""
import base64
import json
import os
import shutil
import subprocess
import sys

import pytest

NOTEBOOK = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "examples", "census.ipynb")
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def text(value):
    """A notebook's text: one string, or a list of its lines."""
    return value if isinstance(value, str) else "".join(value)


def nbconvert():
    jupyter = shutil.which("jupyter")
    if not jupyter:
        return None
    done = subprocess.run([jupyter, "nbconvert", "--version"], capture_output=True)
    return jupyter if done.returncode == 0 else None


def test_the_example_notebook_runs_and_draws_its_pictures(tmp_path):
    jupyter = nbconvert()
    if not jupyter:
        pytest.skip("jupyter nbconvert is not installed (Debian: jupyter-nbconvert)")
    if subprocess.run([sys.executable, "-c", "import ipykernel"], capture_output=True).returncode:
        pytest.skip("ipykernel is not installed (Debian: python3-ipykernel)")
    done = subprocess.run(
        [jupyter, "nbconvert", "--to", "notebook", "--execute", NOTEBOOK, "--output-dir",
         str(tmp_path), "--output", "run.ipynb", "--ExecutePreprocessor.timeout=600"],
        capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    with open(tmp_path / "run.ipynb", encoding="utf-8") as f:
        notebook = json.load(f)
    code = [c for c in notebook["cells"] if c["cell_type"] == "code"]
    outputs = [o for c in code for o in c.get("outputs", [])]
    assert not [o for o in outputs if o["output_type"] == "error"]

    def pictures(cell):
        return [base64.b64decode(o["data"]["image/png"]) for o in cell.get("outputs", [])
                if "image/png" in o.get("data", {})]

    def cell(text):
        return next(c for c in code if text in "".join(c["source"]))

    # The tile, its boundary, the gallery and the plot are pictures.
    for source in ("census_view.tile(six", "show(boundary=True", "quiltor.gallery(",
                   "census_view.plot("):
        found = pictures(cell(source))
        assert found, source
        assert all(p[:8] == PNG_SIGNATURE for p in found), source
    # The gallery's page has a thumbnail per class, and the census found the 15 classes of 3/0
    # in [-2, 2]^2.
    page = "".join(text(o["data"]["text/html"]) for o in cell("quiltor.gallery(")["outputs"]
                   if "text/html" in o.get("data", {}))
    assert page.count("<img ") == 15
    printed = "".join(text(o.get("text", "")) for o in cell("run_census")["outputs"])
    assert "64 candidates in 15 classes" in printed
