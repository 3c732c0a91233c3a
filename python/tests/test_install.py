"""pip installs the package, with --target and into a virtual environment, and the installed
package runs from a directory outside the checkout: the README's Python example among others."""
import importlib.util
import os
import re
import shlex
import shutil
import subprocess
import sys

import pytest

import korvo
from korvo import _lib

PACKAGE = os.path.join(os.path.dirname(__file__), "..")
README = os.path.join(PACKAGE, "..", "README.md")


def _source(tmp_path):
    """A copy of python/ without its tests and build left-overs (pip would build in the tree)."""
    source = tmp_path / "src"
    shutil.copytree(PACKAGE, source, ignore=shutil.ignore_patterns("tests", "build", "*.egg-info", "__pycache__",
                                                                   ".pytest_cache"))
    return source


@pytest.mark.skipif(importlib.util.find_spec("pip") is None, reason="this interpreter has no pip")
def test_pip_installs_the_package_and_it_runs(tmp_path):
    source = _source(tmp_path)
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


def readme_python_steps(text):
    """The README's Python example, as the steps to run: the block under "### Python" (to the next
    heading), its code indented or fenced. Each here-document fed to python3 (python3 - <<'PY')
    or fenced python block is ("python", code); each other line that runs python3 is ("command",
    its arguments after python3). Exports are left out: the test sets the environment itself."""
    section = re.search(r"^### Python\s*$(.*?)(?=^#)", text + "\n#", re.M | re.S).group(1)
    fenced = re.findall(r"^```python\s*$(.*?)^```", section, re.M | re.S)
    if fenced:
        return [("python", code) for code in fenced]
    lines = [line[4:] for line in section.splitlines() if line.startswith("    ")]
    steps, i = [], 0
    while i < len(lines):
        line = lines[i].split("  #", 1)[0].strip()
        heredoc = re.match(r"python3? +- *<<-? *'?(\w+)'?$", line)
        if heredoc:
            end = lines.index(heredoc.group(1), i + 1)
            steps.append(("python", "\n".join(lines[i + 1: end]) + "\n"))
            i = end
        elif re.match(r"python3? ", line):
            steps.append(("command", shlex.split(line)[1:]))
        i += 1
    return steps


def test_the_readme_example_is_found():
    steps = readme_python_steps(open(README, encoding="utf-8").read())
    assert any(kind == "python" and "import korvo" in code for kind, code in steps), steps


def _venv_python(tmp_path):
    """A virtual environment of this interpreter that sees the system's packages (numpy: the
    machine has no package index), with the package installed by pip from a copy of python/."""
    venv = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                          capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip("this interpreter cannot make a virtual environment: " + made.stderr.strip()[-200:])
    python = venv / "bin" / "python3"
    run = subprocess.run([str(python), "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-index",
                          str(_source(tmp_path))], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    return venv, python


def test_the_readme_example_runs_from_a_virtual_environment(tmp_path):
    venv, python = _venv_python(tmp_path)
    work = tmp_path / "work"
    work.mkdir()
    # Nothing of the checkout on any path: the package comes from the environment's site-packages,
    # python3 is the environment's, as after `. venv/bin/activate`.
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    env.update(KORVO_LIBRARY=_lib.lib._name, PATH="%s:%s" % (venv / "bin", env.get("PATH", "")),
               VIRTUAL_ENV=str(venv), MPLCONFIGDIR=str(tmp_path / "mpl"))
    where = subprocess.run([str(python), "-c", "import korvo, korvo.board, os; print(korvo.__file__); "
                            "print(os.path.isfile(os.path.join(os.path.dirname(korvo.__file__), 'py.typed')))"],
                           cwd=str(work), env=env, capture_output=True, text=True)
    assert where.returncode == 0, where.stderr
    assert where.stdout.split() == [str(venv / "lib" / ("python%d.%d" % sys.version_info[:2]) / "site-packages"
                                        / "korvo" / "__init__.py"), "True"]
    for kind, step in readme_python_steps(open(README, encoding="utf-8").read()):
        argv = [str(python), "-"] if kind == "python" else ["python3"] + step
        run = subprocess.run(argv, input=step if kind == "python" else None, cwd=str(work), env=env,
                             capture_output=True, text=True, timeout=300)
        assert run.returncode == 0, "%s\n%s%s" % (step, run.stdout, run.stderr)
    shown = subprocess.run([str(python), "-m", "pip", "show", "korvo"], env=env, capture_output=True, text=True)
    assert re.search(r"^Version: %s$" % re.escape(korvo.__version__), shown.stdout, re.M), shown.stdout


def test_the_package_readmes_examples_run(tmp_path):
    text = open(os.path.join(PACKAGE, "README.md"), encoding="utf-8").read()
    blocks = re.findall(r"^```python\n(.*?)^```", text, re.M | re.S)
    assert blocks
    env = dict(os.environ, PYTHONPATH=os.path.abspath(PACKAGE), KORVO_LIBRARY=_lib.lib._name)
    for code in blocks:
        run = subprocess.run([sys.executable, "-"], input=code, cwd=str(tmp_path), env=env, capture_output=True,
                             text=True)
        assert run.returncode == 0, code + run.stderr
