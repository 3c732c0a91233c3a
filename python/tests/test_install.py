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
