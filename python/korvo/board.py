"""devices() and Board: one board of the device table, with an object per family."""

import ctypes
import numbers
from typing import Any, List, NamedTuple, Optional

from . import _lib
from .ai import AnalogInput
from .ao import AnalogOutput
from .counters import Counters
from .dio import DigitalIO
from .errors import KorvoError, call, check, whole
from .memory import Flash, Memory

MAX_SLOTS = 32
FIRST_PRESENT = 0xFFFFFFFE
"""Board(FIRST_PRESENT): the present board in the lowest slot."""
ONLY_PRESENT = 0xFFFFFFFD
"""Board(ONLY_PRESENT): the one present board (KorvoError 52 when there are several)."""
_NO_SERIAL = 0xFFFFFFFFFFFFFFFF
_NOT_SUPPORTED = 50


class DeviceInfo(NamedTuple):
    """One present board as devices() lists it."""

    index: int  # type: ignore[assignment]  # the field's name shadows tuple.index(), as it should
    """The device index (slot 0-31) that Board(index) opens."""
    product_id: int
    """The USB product ID (korvo.sim.models() lists the known ones)."""
    name: str
    """The board's name string."""
    serial_number: Optional[int]
    """The 64-bit serial number, None for a board without one."""
    dio_bytes: int
    """Bytes of digital lines (8 lines each)."""
    counters: int
    """8254 counter blocks."""


def _query(index: int) -> DeviceInfo:
    pid, size, dio, ctr = _lib.u32(), _lib.u32(256), _lib.u32(), _lib.u32()
    name = ctypes.create_string_buffer(256)
    call("QueryDeviceInfo", index, ctypes.byref(pid), ctypes.byref(size), name, ctypes.byref(dio),
         ctypes.byref(ctr))
    serial = _lib.u64()
    code = _lib.lib.GetDeviceSerialNumber(index, ctypes.byref(serial))
    if code not in (0, _NOT_SUPPORTED):
        check(code, "GetDeviceSerialNumber")
    sn = serial.value if code == 0 and serial.value != _NO_SERIAL else None
    text = name.raw[: min(size.value, 255)].split(b"\0", 1)[0].decode("latin-1")
    return DeviceInfo(index, pid.value, text, sn, dio.value, ctr.value)


def devices() -> List[DeviceInfo]:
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


def set_usb_vendor_id(vendor_id: int) -> None:
    """Which USB vendor ID (0 to 0xFFFF; 0 looks for none) the library looks for on real boards
    from the next enumeration on. KorvoError 50 where the back end has no use for it."""
    call("KORVO_SetUsbVendorID", whole("set_usb_vendor_id", "vendor_id", vendor_id, 0, 0xFFFF))


def _resolve(index: int, serial_number: Optional[int]) -> int:
    """The slot a Board's arguments name."""
    if serial_number is not None:
        serial = whole("Board", "serial_number", serial_number, 0, _NO_SERIAL - 1)
        _lib.lib.GetDevices()
        found = int(_lib.lib.GetDeviceBySerialNumber(serial))
        if found >= MAX_SLOTS:
            raise KorvoError(_lib.lib.KORVO_GetLastError() or 2, "GetDeviceBySerialNumber")
        return found
    special = isinstance(index, numbers.Integral) and not isinstance(index, bool) and index in (FIRST_PRESENT,
                                                                                             ONLY_PRESENT)
    if not special:
        return whole("Board", "index", index, 0, MAX_SLOTS - 1, "a slot, or FIRST_PRESENT or ONLY_PRESENT")
    mask = _lib.lib.GetDevices()
    present = [i for i in range(MAX_SLOTS) if mask & (1 << i)]
    if not present:
        raise KorvoError(2, "GetDevices")
    if index == ONLY_PRESENT and len(present) > 1:
        raise KorvoError(52, "GetDevices")
    return present[0]


class Board:
    """One board: ``Board()`` opens the present board in the lowest slot, ``Board(index)`` the
    board in a slot (0-31, or FIRST_PRESENT, or ONLY_PRESENT: the one present board),
    ``Board(serial_number=N)`` the board with that serial number. ``board.index`` is its slot,
    ``board.info`` its DeviceInfo. A context manager: leaving the ``with`` block ends what still
    runs on it and closes the slot.

    What the board carries is in its family objects:

    - ``board.dio`` -- digital lines (:class:`korvo.dio.DigitalIO`): read_bit, write_bit,
      read_byte, write_byte, read_all, write_all, configure
    - ``board.counters`` -- 8254 counter/timers (:class:`korvo.counters.Counters`): mode_load,
      set_mode, load, read, start_output_frequency, stop_output_frequency
    - ``board.ai`` -- the analog inputs (:class:`korvo.ai.AnalogInput`): ranges, channels,
      scans, acquisitions, streams, rings and recordings
    - ``board.ao`` -- the DACs (:class:`korvo.ao.AnalogOutput`): direct, direct_many, play
    - ``board.eeprom`` -- the 256-byte user EEPROM (:class:`korvo.memory.Memory`): read, write
    - ``board.flash`` -- the flash, where the board has it (:class:`korvo.memory.Flash`): read,
      write, erase

    ``board.description`` says what the board has (channels, ranges, lines, counters, memory
    sizes); every argument a family method takes is checked against it before anything is sent,
    and one out of range is a ValueError saying the valid range. A failed call of the library is
    a :class:`korvo.KorvoError`. ``board.record(path)`` records the analog inputs to HDF5."""

    def __init__(self, index: Optional[int] = None, serial_number: Optional[int] = None) -> None:
        self.index = _resolve(FIRST_PRESENT if index is None else index, serial_number)
        self.info = _query(self.index)
        self._closed = False
        self._description: Optional[_lib.BoardDescription] = None
        self.dio = DigitalIO(self)
        self.counters = Counters(self)
        self.ai = AnalogInput(self)
        self.ao = AnalogOutput(self)
        self.eeprom = Memory(self)
        self.flash = Flash(self)

    @property
    def product_id(self) -> int:
        """The board's USB product ID."""
        return self.info.product_id

    @property
    def name(self) -> str:
        """The board's name string."""
        return self.info.name

    @property
    def serial_number(self) -> Optional[int]:
        """The board's serial number, None for a board without one."""
        return self.info.serial_number

    def close(self) -> None:
        """Ends a continuous or ring acquisition still running on the board, then closes the slot
        (the board is found again by the next enumeration). Closing twice is harmless."""
        if not self._closed:
            from .stream import end_running
            self._closed = True
            end_running(self.index)
            code = _lib.lib.KORVO_CloseDevice(self.index)
            if code not in (0, 6):
                check(code, "KORVO_CloseDevice")

    def __enter__(self) -> "Board":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        return "<korvo.Board %d: %s (0x%04X)>" % (self.index, self.name, self.product_id)

    def _call(self, name: str, *args: Any) -> None:
        call(name, self.index, *args)

    def record(self, path: str, seconds: Optional[float] = None, **options: Any) -> Any:
        """Records the analog inputs into an HDF5 file in the layout `korvo adc acquire --out
        FILE.h5` writes (see korvo.recording); `seconds` None records until interrupted. The
        options are those of ``board.ai.record``."""
        return self.ai.record(path, seconds=seconds, **options)

    @property
    def description(self) -> _lib.BoardDescription:
        """What the library knows of the board, asked once and kept: a KORVO_BOARD_DESCRIPTION
        with the fields of KORVO.h (AnalogInputs, AnalogRanges, AnalogOutputs, DigitalLines,
        DigitalGroups, CounterBlocks, Counters, CounterClock, EepromBytes, FlashBytes,
        WaveformRateLowest, WaveformRateHighest, ...)."""
        if self._description is None:
            d = _lib.BoardDescription(StructSize=ctypes.sizeof(_lib.BoardDescription))
            check(_lib.lib.KORVO_DescribeBoard(self.index, ctypes.byref(d)), "KORVO_DescribeBoard")
            self._description = d
        return self._description


def upload_firmware(file_list: str) -> int:
    """Loads firmware into every board that waits for it and has an image in `file_list` (lines
    "PID=file", PID in hex); returns how many boards were loaded. They restart and are found by
    the next enumeration."""
    loaded = _lib.lib.KORVO_UploadD15LoFirmwaresByPID(str(file_list).encode())
    check(_lib.lib.KORVO_GetLastError(), "KORVO_UploadD15LoFirmwaresByPID")
    return int(loaded)
