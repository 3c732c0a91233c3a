# Sphinx configuration of the Python package's reference (scripts/docs.sh builds it). The package
# is imported from the source tree's python/ folder, over the library that KORVO_LIBRARY names.
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
top = os.path.dirname(os.path.dirname(here))
sys.path.insert(0, os.path.join(top, "python"))

project = "korvo for Python"
author = "KORVO developers"
# The one project version, from the top-level CMakeLists.txt.
with open(os.path.join(top, "CMakeLists.txt"), encoding="utf-8") as cmake:
    version = release = re.search(r"project\(KORVO VERSION ([0-9.]+)", cmake.read()).group(1)

# napoleon: the docstrings' "Attributes:" and argument lists, written for help() as much as for
# the reference, render as field lists (ivar: no second index entry beside a property's own).
extensions = ["sphinx.ext.autodoc", "sphinx.ext.napoleon"]
napoleon_use_ivar = True
autodoc_member_order = "bysource"
autodoc_default_options = {"members": True, "undoc-members": False, "show-inheritance": True}
html_theme = "alabaster"
html_static_path = []
templates_path = []
exclude_patterns = ["_build"]


def _skip_aliases(app, what, name, obj, skip, options):
    # A module's type aliases (ChannelsLike = Union[...]) are typing's objects: autodoc would
    # document them with typing's own docstring. The functions that take them say what they are.
    if getattr(obj, "__module__", None) == "typing":
        return True
    return None


def setup(app):
    app.connect("autodoc-skip-member", _skip_aliases)
