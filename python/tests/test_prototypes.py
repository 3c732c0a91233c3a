"""The package's declarations of the library's entry points against KORVO.h, so that they cannot
drift: a parameter declared narrower in Python than in C is cut silently by ctypes (a 32-bit load
value passed as 16 bits), a name listed twice hides its first declaration, and a parameter's name
is what a refused argument is called in the error."""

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


def _split(param):
    """A C parameter's type (without const) and its name."""
    name = re.search(r"(\w+)$", param).group(1)
    return re.sub(r"\b\w+$", "", param).replace("const", "").strip(), name


def _accepts(declared, ctype):
    """Whether a ctypes argument type passes the C parameter type unchanged."""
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
    for param, (declared_name, ctype) in zip(params, args):
        c_type, c_name = _split(param)
        assert declared_name == c_name, "%s: %r is %r in KORVO.h" % (name, declared_name, c_name)
        assert _accepts(c_type, ctype), "%s: %r declared as %r" % (name, param, ctype)


def test_a_refused_argument_is_named_as_the_header_names_it():
    # Through call() itself, below the package's methods: the header's name, the C type's range.
    from korvo.errors import call
    with pytest.raises(ValueError, match="^DACDirect: Counts is 70000, out of range \\(0 to 65535\\)$"):
        call("DACDirect", 0, 0, 70000)
    with pytest.raises(TypeError, match="^KORVO_FlashEraseSector: Sector must be a whole number"):
        call("KORVO_FlashEraseSector", 0, "3")
    # A pointer of the wrong kind: the parameter's name, not ctypes' "argument 2: wrong type".
    with pytest.raises(TypeError, match="^DACMultiDirect: pDACData has the wrong type"):
        call("DACMultiDirect", 0, [1, 2], 1)
    # ctypes would take a number for a pointer as an address, and the library write there.
    for entry, args in (("DIO_ReadAll", (0, 4096)), ("CTR_8254Read", (0, 0, 0, 1)), ("ADC_SetCal", (0, 7))):
        with pytest.raises(TypeError, match="^%s: \\w+ must be a buffer or None, not the number" % entry):
            call(entry, *args)
