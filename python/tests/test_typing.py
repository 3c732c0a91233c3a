"""The package type-checks clean under Debian's mypy, with the settings of pyproject.toml (every
function of the board, family, simulator, error and loader modules typed), and says so to its
users' type checkers with a py.typed marker."""
import os
import shutil
import subprocess
import sys

import pytest

PACKAGE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def _mypy():
    found = shutil.which("mypy", path="/usr/bin:" + os.environ.get("PATH", ""))
    if found:
        return [found]
    run = subprocess.run([sys.executable, "-c", "import mypy"], capture_output=True)
    if run.returncode == 0:
        return [sys.executable, "-m", "mypy"]
    pytest.skip("mypy is not installed (Debian's package mypy)")


def test_mypy_finds_no_error(tmp_path):
    run = subprocess.run(_mypy() + ["--config-file", os.path.join(PACKAGE, "pyproject.toml"),
                                    "--cache-dir", str(tmp_path / "cache"), "--no-error-summary",
                                    os.path.join(PACKAGE, "korvo")],
                         cwd=str(tmp_path), capture_output=True, text=True)
    assert run.returncode == 0 and run.stdout == "", run.stdout + run.stderr


def test_the_package_is_marked_typed():
    assert os.path.isfile(os.path.join(PACKAGE, "korvo", "py.typed"))
    assert '"py.typed"' in open(os.path.join(PACKAGE, "pyproject.toml")).read()
