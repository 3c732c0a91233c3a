"""KORVO USB data-acquisition boards from Python.

    import korvo, korvo.sim
    sim = korvo.sim.attach(0x8040, serial_number=0x1234)
    sim.set_input(0, 2.5)
    with korvo.Board(serial_number=0x1234) as board:
        print(board.ai.scan_volts())

A board's families are its attributes: board.dio, board.counters, board.ai, board.ao,
board.eeprom and board.flash (see help(korvo.Board)). The shared library is loaded on first use
of a name that needs it, so that korvo.plot works on a machine that has only the CSV files; its
version is checked then (korvo._lib says which versions go together).
"""

import importlib
from typing import Any, List

_EXPORTS = {
    "KorvoError": "errors", "error_text": "errors",
    "Board": "board", "DeviceInfo": "board", "devices": "board", "set_usb_vendor_id": "board",
    "FIRST_PRESENT": "board", "ONLY_PRESENT": "board", "upload_firmware": "board",
    "RANGE_NAMES": "volts", "counts_to_volts": "volts", "range_code": "volts",
    "Capture": "capture", "load": "recording", "StreamOverflow": "stream",
}

__all__ = sorted(_EXPORTS) + ["sim"]
__version__ = "0.1.0"


def __getattr__(name: str) -> Any:
    if name in _EXPORTS:
        value = getattr(importlib.import_module("." + _EXPORTS[name], __name__), name)
        globals()[name] = value
        return value
    if name == "sim":
        return importlib.import_module(".sim", __name__)
    raise AttributeError("module 'korvo' has no attribute %r" % name)


def __dir__() -> List[str]:
    return __all__
