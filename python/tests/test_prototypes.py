"""The package's declarations of the library's entry points against KORVO.h, so that they cannot
drift: a parameter declared narrower in Python than in C is cut silently by ctypes (a 32-bit load
value passed as 16 bits), and a name listed twice hides its first declaration."""

import ast
import ctypes
import os
import re

import pytest

from korvo import _lib

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
HEADER = os.path.join(ROOT, "include", "KORVO.h")

_SCALARS = {"uint8_t": ctypes.c_uint8, "uint16_t": ctypes.c_uint16, "uint32_t": ctypes.c_uint32,
            "uint64_t": ctypes.c_uint64, "int32_t": ctypes.c_int32, "double": ctypes.c_double}


def _header_declarations():
    text = re.sub(r"/\*.*?\*/", " ", open(HEADER).read(), flags=re.S)
    found = {}
    for m in re.finditer(r"KORVO_API\s+([\w\s\*]+?)\s*\b(\w+)\s*\(([^)]*)\)\s*;", text):
        params = [p.strip() for p in m.group(3).split(",") if p.strip() and p.strip() != "void"]
        found[m.group(2)] = params
    return found


def _accepts(param, ctype):
    """Whether a ctypes argument type passes the C parameter unchanged."""
    declared = re.sub(r"\b\w+$", "", param).replace("const", "").strip()  # drop the name
    if "*" in declared:
        base = declared.replace("*", "").strip()
        if base in ("void", "uint8_t", "char") and ctype in (ctypes.c_void_p, ctypes.c_char_p):
            return True
        if ctype is ctypes.c_void_p:
            return True  # any buffer the package fills or reads as raw bytes
        pointed = getattr(ctype, "_type_", None)
        return base in _SCALARS and pointed is _SCALARS[base] or (
            base in ("KORVO_BOARD_DESCRIPTION",) and pointed is _lib.BoardDescription)
    if declared in ("PContCallback",):
        return ctype is _lib.CONT_CALLBACK
    return _SCALARS.get(declared) is ctype


def test_no_entry_point_is_declared_twice():
    tree = ast.parse(open(_lib.__file__).read())
    for node in ast.walk(tree):
        if isinstance(node, ast.Dict):
            keys = [k.value for k in node.keys if isinstance(k, ast.Constant)]
            assert len(keys) == len(set(keys)), sorted({k for k in keys if keys.count(k) > 1})


@pytest.mark.parametrize("name", sorted(set(_lib._PROTOTYPES) | set(_lib._TEXT_PROTOTYPES)))
def test_each_declaration_matches_the_header(name):
    header = _header_declarations()
    assert name in header, "%s is not in KORVO.h" % name
    args = {**_lib._PROTOTYPES, **_lib._TEXT_PROTOTYPES}[name]
    params = header[name]
    assert len(args) == len(params), (name, params)
    for param, ctype in zip(params, args):
        assert _accepts(param, ctype), "%s: %r declared as %r" % (name, param, ctype)
