import importlib.util
import os
import shutil
import subprocess
import sys

import pytest

from korvo import _lib

PACKAGE = os.path.join(os.path.dirname(__file__), "..")


@pytest.mark.skipif(importlib.util.find_spec("pip") is None, reason="this interpreter has no pip")
def test_pip_installs_the_package_and_it_runs(tmp_path):
    source = tmp_path / "src"
    shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns("tests", "build", "*.egg-info", "__pycache__"))
    target = tmp_path / "site"
    run = subprocess.run([sys.executable, "-m", "pip", "install", "--quiet", "--no-deps", "--no-build-isolation",
                          "--no-index", "--target", str(target), str(source)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    env = dict(os.environ, PYTHONPATH=str(target), KORVO_LIBRARY=_lib.lib._name)
    script = ("import korvo, korvo.sim; s = korvo.sim.attach(0x8040, 0x4242); "
              "print(korvo.__file__); print([d.product_id for d in korvo.devices()])")
    run = subprocess.run([sys.executable, "-c", script], cwd=str(tmp_path), env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    where, pids = run.stdout.splitlines()
    assert where.startswith(str(target))
    assert pids == "[32832]"


def test_one_version_for_the_package_its_metadata_and_the_library():
    # The project's version is the library's (KORVO_GetVersion); the package and its metadata must
    # carry the same, or an install reports one version and runs another.
    import re
    import korvo
    pyproject = open(os.path.join(PACKAGE, "pyproject.toml")).read()
    project = open(os.path.join(PACKAGE, "..", "CMakeLists.txt")).read()
    declared = re.search(r'^version = "([^"]+)"', pyproject, re.M).group(1)
    cmake = re.search(r"^project\(KORVO VERSION ([0-9.]+)", project, re.M).group(1)
    assert korvo.__version__ == declared == cmake == _lib.lib.KORVO_GetVersion().decode()
