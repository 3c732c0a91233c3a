"""KorvoError, a failed call of the library, and the checks that every argument passes first.

A value is checked twice before anything reaches a board. The package's own methods check their
Python arguments against what the board has (its outputs, lines, counters, memories, from
Board.description) and name them as the caller wrote them::

    ao.direct: counts is 70000, out of range (0 to 65535)
    dio.write_bit: bit is 16, out of range (0 to 15: the board has 16 digital lines)

and call() checks every whole number once more against its C parameter, named as KORVO.h names
it, because ctypes would otherwise wrap it without a word (-1 passed as 16 bits is 65535, full
scale on a DAC; 70000 is 4464).
"""

import ctypes
import math
import numbers
import re
from typing import Any, NoReturn, Optional

from . import _lib

# The whole numbers each C parameter type holds.
_LIMITS = {ctypes.c_uint8: (0, 0xFF), ctypes.c_uint16: (0, 0xFFFF), ctypes.c_uint32: (0, 0xFFFFFFFF),
           ctypes.c_uint64: (0, 0xFFFFFFFFFFFFFFFF), ctypes.c_int32: (-0x80000000, 0x7FFFFFFF)}

# The result code of a call to a board that lacks the part it needs.
FEATURE_MISSING = 1349


def error_text(code: int) -> str:
    """The library's short English text for a result code ("result code N" when the library
    has no text call)."""
    if _lib.error_text_fn is not None:
        text = _lib.error_text_fn(code)
        if text:
            return str(text.decode("utf-8", "replace"))
    return "result code %d" % code


class KorvoError(Exception):
    """A call into the library failed, or the board lacks the part a call needs (code 1349).

    Attributes: ``code`` the library's result code (an operating-system error number: 2 no
    board, 4 busy, 25 address out of range, 1349 the board lacks the feature, 1460 time-out, 1617
    the board is gone, ...), ``text`` the library's text for it, ``operation`` the name of the
    library's entry point that gave it."""

    def __init__(self, code: int, operation: str = "") -> None:
        self.code = int(code)
        self.text = error_text(self.code)
        self.operation = operation
        where = "%s: " % operation if operation else ""
        super().__init__("%s%s (%d)" % (where, self.text, self.code))


def check(code: int, operation: str = "") -> None:
    """Raises KorvoError for a non-zero result code."""
    if code != 0:
        raise KorvoError(code, operation)


def whole(where: str, name: str, value: Any, low: int, high: int, why: str = "") -> int:
    """`value` as an int when it is a whole number from `low` to `high`; otherwise TypeError
    (not a whole number: a fraction, a string, None, True or False) or ValueError (outside the
    range), each naming ``where: name`` and the valid range, `why` said after the range."""
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError("%s: %s must be a whole number (%d to %d), not %r" % (where, name, low, high, value))
    number = int(value)
    if not low <= number <= high:
        raise ValueError("%s: %s is %d, out of range (%d to %d%s)" % (where, name, number, low, high,
                                                                     ": " + why if why else ""))
    return number


def plural(count: int, thing: str) -> str:
    """"1 digital line", "16 digital lines"."""
    return "%d %s%s" % (count, thing, "" if count == 1 else "s")


def one_of(where: str, name: str, value: Any, count: int, thing: str, operation: str) -> int:
    """`value` as an int when it numbers one of the board's `count` things (0 to count - 1;
    `thing` in the singular); KorvoError 1349 (the board lacks the feature) when it has none,
    before anything is sent."""
    if count == 0:
        missing(operation)
    return whole(where, name, value, 0, count - 1, "the board has " + plural(count, thing))


def real(where: str, name: str, value: Any, low: Optional[float] = None, high: Optional[float] = None,
         unit: str = "", above: bool = False) -> float:
    """`value` as a float when it is a finite number from `low` to `high` (either may be None:
    no limit; `above`: strictly above `low`); otherwise TypeError (not a number) or ValueError
    (NaN, infinite or outside the range), naming ``where: name`` and the valid range."""
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s: %s must be a number, not %r" % (where, name, value))
    number = float(value)
    inside = math.isfinite(number) and (low is None or number > low or (number == low and not above)) and (
        high is None or number <= high)
    if not inside:
        unit = " " + unit if unit else ""
        if low is not None and high is not None:
            span = "%s%.9g to %.9g%s" % ("above " if above else "", low, high, unit)
        elif low is not None:
            span = "%s %.9g%s" % ("above" if above else "at least", low, unit)
        elif high is not None:
            span = "at most %.9g%s" % (high, unit)
        else:
            span = "a finite number"
        raise ValueError("%s: %s is %r, out of range (%s)" % (where, name, number, span))
    return number


def missing(operation: str) -> NoReturn:
    """Raises the library's own error for a board without the part `operation` needs (1349),
    before anything is sent."""
    raise KorvoError(FEATURE_MISSING, operation)


def checked_arguments(name: str, fn: Any, args: tuple) -> None:
    """Refuses, before the call, a whole-number argument that its C parameter cannot hold
    (ValueError) and one that is not a whole number (TypeError), naming the parameter as KORVO.h
    does."""
    params = _lib.parameter_names(name)
    for place, (value, ctype) in enumerate(zip(args, fn.argtypes or ())):
        limits = _LIMITS.get(ctype)
        if limits is not None:
            whole(name, params[place], value, *limits)
        elif isinstance(value, numbers.Integral) and _is_pointer(ctype):
            # ctypes takes a whole number for a pointer as an address: the library would read or
            # write wherever it points.
            raise TypeError("%s: %s must be a buffer or None, not the number %r" % (name, params[place], value))


def _is_pointer(ctype: Any) -> bool:
    return ctype in (ctypes.c_void_p, ctypes.c_char_p) or isinstance(ctype, type(ctypes.POINTER(ctypes.c_int)))


def call(name: str, *args: Any) -> None:
    """Calls the entry point `name` and raises KorvoError when it fails. Arguments its C
    parameters cannot hold are refused before the call, and an argument of the wrong type is a
    TypeError that names the parameter (never ctypes' "argument 2: wrong type")."""
    fn = getattr(_lib.lib, name)
    checked_arguments(name, fn, args)
    try:
        code = fn(*args)
    except ctypes.ArgumentError as error:
        found = re.match(r"argument (\d+):", str(error))
        params = _lib.parameter_names(name)
        place = int(found.group(1)) - 1 if found else -1
        param = params[place] if 0 <= place < len(params) else "an argument"
        raise TypeError("%s: %s has the wrong type (%s)" % (name, param, str(error).split(":", 1)[-1].strip())) \
            from None
    check(code, name)
