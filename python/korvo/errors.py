"""KorvoError: a failed call of the library, with its result code and the library's text."""

import ctypes
import numbers

from . import _lib

# The whole numbers each C parameter type holds. ctypes itself would wrap a value outside them
# without a word (-1 passed as 16 bits is 65535, 70000 is 4464), so a call is refused instead.
_LIMITS = {ctypes.c_uint8: (0, 0xFF), ctypes.c_uint16: (0, 0xFFFF), ctypes.c_uint32: (0, 0xFFFFFFFF),
           ctypes.c_uint64: (0, 0xFFFFFFFFFFFFFFFF), ctypes.c_int32: (-0x80000000, 0x7FFFFFFF)}


def error_text(code):
    """The library's short English text for a result code."""
    if _lib.error_text_fn is not None:
        text = _lib.error_text_fn(code)
        if text:
            return text.decode("utf-8", "replace")
    return "result code %d" % code


class KorvoError(Exception):
    """A call into the library failed. .code is its result code, .text the code's text,
    .operation the name of the entry point that gave it."""

    def __init__(self, code, operation=""):
        self.code = int(code)
        self.text = error_text(self.code)
        self.operation = operation
        where = "%s: " % operation if operation else ""
        super().__init__("%s%s (%d)" % (where, self.text, self.code))


def check(code, operation=""):
    """Raises KorvoError for a non-zero result code."""
    if code != 0:
        raise KorvoError(code, operation)


def checked_arguments(name, fn, args):
    """Refuses, before the call, a whole-number argument that its C parameter cannot hold
    (ValueError) and one that is not a whole number (TypeError), naming the argument by its place
    (1 is the first, the device index of a board's call)."""
    for place, (value, ctype) in enumerate(zip(args, fn.argtypes or ()), start=1):
        limits = _LIMITS.get(ctype)
        if limits is None:
            continue
        if not isinstance(value, numbers.Integral):
            raise TypeError("%s: argument %d must be a whole number, not %r" % (name, place, value))
        if not limits[0] <= value <= limits[1]:
            raise ValueError("%s: argument %d is %d, out of range (%d to %d)" % (name, place, value, *limits))


def call(name, *args):
    """Calls the entry point `name` and raises KorvoError when it fails; arguments its C
    parameters cannot hold are refused before the call."""
    fn = getattr(_lib.lib, name)
    checked_arguments(name, fn, args)
    check(fn(*args), name)
