"""Board.dio: the digital lines, by line, by 8-line byte and all at once."""

import ctypes
from typing import TYPE_CHECKING, Union

from . import _lib
from .errors import missing, one_of, whole

if TYPE_CHECKING:
    from .board import Board

Bytes = Union[bytes, bytearray, memoryview]


class DigitalIO:
    """The board's digital lines: ``board.dio``.

    Line n is bit n % 8 of byte n // 8 (``lines`` lines in ``byte_count`` bytes). The lines fall
    into ``groups`` direction groups, each set as inputs or outputs as one by configure(). An
    output line reads what it drives, an input line what is driven from outside. The board keeps
    the output data the package last sent (all zero at first); write_bit() and write_byte()
    change one line or byte of it and send it whole, so nothing is read back first. A line, byte
    or group the board does not have is refused with a ValueError saying the valid range, and
    nothing is sent; a board without digital lines gives KorvoError 1349."""

    def __init__(self, board: "Board") -> None:
        self._board = board

    @property
    def lines(self) -> int:
        """The number of digital lines (0 on a board without them)."""
        return int(self._board.description.DigitalLines)

    @property
    def byte_count(self) -> int:
        """The number of 8-line bytes (ports)."""
        return self.lines // 8

    @property
    def groups(self) -> int:
        """The number of direction groups: bits of configure()'s `outputs` mask."""
        return int(self._board.description.DigitalGroups)

    def _data(self, where: str, data: Bytes, operation: str) -> bytes:
        if self.lines == 0:
            missing(operation)
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError("%s: data must be bytes (one byte per 8 lines), not %r" % (where, data))
        data = bytes(data)
        if len(data) != self.byte_count:
            raise ValueError("%s: data is %d bytes; the board's %d lines take %d (one byte per 8 lines)"
                             % (where, len(data), self.lines, self.byte_count))
        return data

    def configure(self, outputs: int, data: Bytes = b"", tristate: bool = False) -> None:
        """Sets the groups' directions and the output data in one request.

        `outputs`: a mask with one bit per direction group, bit g set making group g outputs (0
        to 2 ** groups - 1). `data`: the levels the output lines drive, one byte per 8 lines
        (``byte_count`` bytes); empty (the default) drives every output line low. `tristate`
        True floats the tristate groups (their lines are then read as inputs)."""
        where = "dio.configure"
        if self.lines == 0:
            missing("DIO_Configure")
        groups = self.groups
        mask = whole(where, "outputs", outputs, 0, (1 << groups) - 1,
                     "one bit per direction group; the board has %d" % groups)
        empty = isinstance(data, (bytes, bytearray, memoryview)) and len(data) == 0
        levels = bytes(self.byte_count) if empty else self._data(where, data, "DIO_Configure")
        # The mask is as long as the board's groups need; the library reads no more of it.
        packed = mask.to_bytes(max(2, (groups + 7) // 8), "little")
        self._board._call("DIO_Configure", 1 if tristate else 0, packed, levels)

    def read_all(self) -> bytes:
        """Every line, as ``byte_count`` bytes (line n in bit n % 8 of byte n // 8)."""
        if self.lines == 0:
            missing("DIO_ReadAll")
        # The library writes the port's bytes; the margin keeps a model with more from writing
        # past the buffer.
        buf = ctypes.create_string_buffer(self.byte_count + 8)
        self._board._call("DIO_ReadAll", buf)
        return buf.raw[: self.byte_count]

    def write_all(self, data: Bytes) -> None:
        """Replaces the output data: ``byte_count`` bytes, one per 8 lines; lines set as inputs
        keep reading what drives them."""
        self._board._call("DIO_WriteAll", self._data("dio.write_all", data, "DIO_WriteAll"))

    def read_bit(self, bit: int) -> bool:
        """The level of line `bit` (0 to lines - 1): True high."""
        value = _lib.u8()
        self._board._call("DIO_Read1", one_of("dio.read_bit", "bit", bit, self.lines, "digital line", "DIO_Read1"),
                          ctypes.byref(value))
        return bool(value.value)

    def write_bit(self, bit: int, value: bool) -> None:
        """Drives line `bit` (0 to lines - 1) high (`value` true) or low."""
        line = one_of("dio.write_bit", "bit", bit, self.lines, "digital line", "DIO_Write1")
        self._board._call("DIO_Write1", line, 1 if value else 0)

    def read_byte(self, byte: int) -> int:
        """Lines 8 x `byte` to 8 x `byte` + 7 as one number 0-255 (byte 0 to byte_count - 1)."""
        value = _lib.u8()
        index = one_of("dio.read_byte", "byte", byte, self.byte_count, "digital byte", "DIO_Read8")
        self._board._call("DIO_Read8", index, ctypes.byref(value))
        return int(value.value)

    def write_byte(self, byte: int, value: int) -> None:
        """Sets lines 8 x `byte` to 8 x `byte` + 7 to `value` (0-255, bit k line 8 x byte + k)."""
        index = one_of("dio.write_byte", "byte", byte, self.byte_count, "digital byte", "DIO_Write8")
        self._board._call("DIO_Write8", index, whole("dio.write_byte", "value", value, 0, 255))
