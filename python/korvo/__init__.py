"""KORVO USB data-acquisition boards from Python.

    import korvo, korvo.sim
    sim = korvo.sim.attach(0x8040, serial_number=0x1234)
    sim.set_input(0, 2.5)
    with korvo.Board(serial_number=0x1234) as board:
        print(board.scan_volts())
"""

from .errors import KorvoError, error_text
from .board import Board, DeviceInfo, devices, set_usb_vendor_id, FIRST_PRESENT, ONLY_PRESENT
from .volts import RANGE_NAMES, counts_to_volts, range_code
from . import sim

__all__ = ["Board", "DeviceInfo", "KorvoError", "devices", "error_text", "set_usb_vendor_id",
           "counts_to_volts", "range_code", "RANGE_NAMES", "FIRST_PRESENT", "ONLY_PRESENT", "sim"]
__version__ = "1.0.0"
