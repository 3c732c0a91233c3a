"""The package takes only a library of a version it speaks, checked when the library is loaded:
a library of another version is refused with an ImportError that names both versions and the
library's file, before any entry point is looked up (a missing one would fail with an
AttributeError that says nothing of versions)."""
import os
import shutil
import subprocess
import sys

import pytest

import korvo
from korvo import _lib

PACKAGE = os.path.join(os.path.dirname(__file__), "..")


@pytest.mark.parametrize("package, library, takes", [
    ("0.1.0", 100, True),      # the same version
    ("0.1.0", 107, True),      # a later patch level
    ("0.1.4", 102, True),      # an earlier one
    ("0.1.0", 200, False),     # before 1.0 a minor version may change the ABI
    ("0.2.0", 100, False),
    ("0.1.0", 10100, False),   # 1.1.0
    ("1.2.0", 10200, True),
    ("1.2.0", 10305, True),    # later minor versions only add entry points
    ("1.2.0", 10100, False),   # an earlier one may lack some the package calls
    ("1.2.0", 20200, False),
])
def test_the_version_rule(package, library, takes):
    assert _lib.compatible(package, library) is takes


def test_the_loaded_library_is_the_packages_version():
    number = _lib.lib.KORVO_GetVersionNumber()
    assert _lib.compatible(korvo.__version__, number)
    assert _lib.lib.KORVO_GetVersion().decode() == korvo.__version__


def _fake_library(tmp_path, body):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        pytest.skip("no C compiler to build a library of another version")
    source = tmp_path / "fake.c"
    source.write_text(body)
    library = tmp_path / "libkorvo-fake.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-o", str(library), str(source)], check=True)
    return str(library)


def _import_board(library, cwd):
    env = dict(os.environ, KORVO_LIBRARY=library, PYTHONPATH=os.path.abspath(PACKAGE))
    return subprocess.run([sys.executable, "-c", "import korvo; korvo.Board"], cwd=str(cwd), env=env,
                          capture_output=True, text=True)


def test_a_library_of_another_version_is_refused_at_load(tmp_path):
    library = _fake_library(tmp_path, 'const char *KORVO_GetVersion(void) { return "0.2.3"; }\n'
                                      'unsigned KORVO_GetVersionNumber(void) { return 203; }\n')
    run = _import_board(library, tmp_path)
    assert run.returncode != 0
    last = run.stderr.strip().splitlines()[-1]
    assert last == ("ImportError: korvo %s needs the KORVO library 0.1.x, but %s is version 0.2.3; install the "
                    "library of the package's version, or name it in KORVO_LIBRARY" % (korvo.__version__, library))


def test_a_library_without_a_version_is_refused_at_load(tmp_path):
    library = _fake_library(tmp_path, "unsigned GetDevices(void) { return 0; }\n")
    run = _import_board(library, tmp_path)
    assert run.returncode != 0
    assert run.stderr.strip().splitlines()[-1] == (
        "ImportError: korvo %s cannot use the KORVO library %s: it is older than 0.1.0 (it has no "
        "KORVO_GetVersion)" % (korvo.__version__, library))
