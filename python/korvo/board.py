"""devices() and Board: one board of the device table, with methods per family."""

import collections
import ctypes

from . import _lib
from .ai import AnalogInput
from .ao import AnalogOutput
from .counters import Counters
from .dio import DigitalIO
from .errors import KorvoError, call, check
from .memory import Flash, Memory

MAX_SLOTS = 32
FIRST_PRESENT = 0xFFFFFFFE
ONLY_PRESENT = 0xFFFFFFFD
_NO_SERIAL = 0xFFFFFFFFFFFFFFFF

DeviceInfo = collections.namedtuple("DeviceInfo", "index product_id name serial_number dio_bytes counters")


def _query(index):
    pid, size, dio, ctr = _lib.u32(), _lib.u32(256), _lib.u32(), _lib.u32()
    name = ctypes.create_string_buffer(256)
    call("QueryDeviceInfo", index, ctypes.byref(pid), ctypes.byref(size), name, ctypes.byref(dio),
         ctypes.byref(ctr))
    serial = _lib.u64()
    code = _lib.lib.GetDeviceSerialNumber(index, ctypes.byref(serial))
    if code not in (0, 50):
        check(code, "GetDeviceSerialNumber")
    sn = serial.value if code == 0 and serial.value != _NO_SERIAL else None
    text = name.raw[: min(size.value, 255)].split(b"\0", 1)[0].decode("latin-1")
    return DeviceInfo(index, pid.value, text, sn, dio.value, ctr.value)


def devices():
    """The boards present now (enumerating first), as DeviceInfo records in slot order."""
    mask = _lib.lib.GetDevices()
    found = []
    for index in range(MAX_SLOTS):
        if mask & (1 << index):
            try:
                found.append(_query(index))
            except KorvoError:
                continue  # unplugged between the enumeration and the query
    return found


def set_usb_vendor_id(vendor_id):
    """Which USB vendor ID the library looks for on real boards from the next enumeration on."""
    if _lib.vendor_id_fn is None:
        raise KorvoError(50, "KORVO_SetUsbVendorID")
    check(_lib.vendor_id_fn(int(vendor_id)), "KORVO_SetUsbVendorID")




class Board:
    """One board, by device index (a slot 0-31, or FIRST_PRESENT / ONLY_PRESENT), or found by
    serial number. A context manager: leaving the block closes the slot.

    Its families: `dio` (digital lines), `counters` (8254 counter/timers), `ai` (the analog
    inputs: scans, acquisitions, streams), `ao` (the DACs), `eeprom` and `flash`."""

    def __init__(self, index=FIRST_PRESENT, serial_number=None):
        if serial_number is not None:
            _lib.lib.GetDevices()
            index = _lib.lib.GetDeviceBySerialNumber(serial_number)
            if index >= MAX_SLOTS:
                raise KorvoError(_lib.lib.KORVO_GetLastError() or 2, "GetDeviceBySerialNumber")
        elif index in (FIRST_PRESENT, ONLY_PRESENT):
            mask = _lib.lib.GetDevices()
            present = [i for i in range(MAX_SLOTS) if mask & (1 << i)]
            if not present:
                raise KorvoError(2, "GetDevices")
            if index == ONLY_PRESENT and len(present) > 1:
                raise KorvoError(52, "GetDevices")
            index = present[0]
        self.index = int(index)
        self.info = _query(self.index)
        self._closed = False
        self._description = None
        self.dio = DigitalIO(self)
        self.counters = Counters(self)
        self.ai = AnalogInput(self)
        self.ao = AnalogOutput(self)
        self.eeprom = Memory(self, "CustomEEPROMRead", "CustomEEPROMWrite")
        self.flash = Flash(self)

    # --- identity and lifetime ---

    product_id = property(lambda self: self.info.product_id)
    name = property(lambda self: self.info.name)
    serial_number = property(lambda self: self.info.serial_number)

    def close(self):
        """Ends a continuous or ring acquisition still running on the board, then closes the slot
        (the board is found again by the next enumeration)."""
        if not self._closed:
            from .stream import end_running
            self._closed = True
            end_running(self.index)
            code = _lib.lib.KORVO_CloseDevice(self.index)
            if code not in (0, 6):
                check(code, "KORVO_CloseDevice")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        return "<korvo.Board %d: %s (0x%04X)>" % (self.index, self.name, self.product_id)

    def _call(self, name, *args):
        call(name, self.index, *args)

    def record(self, path, seconds=None, **options):
        """Records the analog inputs into an HDF5 file in the layout `korvo adc acquire --out
        FILE.h5` writes (see korvo.recording); `seconds` None records until interrupted. The
        options are those of `board.ai.record`."""
        return self.ai.record(path, seconds=seconds, **options)

    @property
    def description(self):
        """What the library knows of the board (a KORVO_BOARD_DESCRIPTION: its channels, ranges,
        clocks and memories), asked once and kept."""
        if self._description is None:
            d = _lib.BoardDescription(StructSize=ctypes.sizeof(_lib.BoardDescription))
            check(_lib.lib.KORVO_DescribeBoard(self.index, ctypes.byref(d)), "KORVO_DescribeBoard")
            self._description = d
        return self._description

def upload_firmware(file_list):
    """Loads firmware into every board that waits for it and has an image in `file_list` (lines
    "PID=file", PID in hex); returns how many boards were loaded. They restart and are found by
    the next enumeration."""
    loaded = _lib.lib.KORVO_UploadD15LoFirmwaresByPID(str(file_list).encode())
    check(_lib.lib.KORVO_GetLastError(), "KORVO_UploadD15LoFirmwaresByPID")
    return loaded
