"""Board.dio: the digital lines, in 8-line bytes (ports)."""

import ctypes

from . import _lib


class DigitalIO:
    """The board's digital lines: `board.dio`."""

    def __init__(self, board):
        self._board = board

    def _bytes(self, data):
        data = bytes(data)
        if len(data) < self._board.info.dio_bytes:
            data = data + bytes(self._board.info.dio_bytes - len(data))
        return data

    def configure(self, outputs, data=b"", tristate=False):
        """Sets the ports' directions: `outputs` a mask with one bit per 8-line byte (bit set:
        output), `data` the levels of the output lines, one byte per port byte."""
        mask = int(outputs).to_bytes(max(2, (self._board.info.dio_bytes + 7) // 8), "little")
        self._board._call("DIO_Configure", 1 if tristate else 0, mask, self._bytes(data))

    def read_all(self):
        """Every digital byte, as bytes."""
        buf = ctypes.create_string_buffer(max(self._board.info.dio_bytes, 1) + 8)
        self._board._call("DIO_ReadAll", buf)
        return buf.raw[: self._board.info.dio_bytes]

    def write_all(self, data):
        self._board._call("DIO_WriteAll", self._bytes(data))

    def read(self, bit):
        value = _lib.u8()
        self._board._call("DIO_Read1", bit, ctypes.byref(value))
        return bool(value.value)

    def write(self, bit, value):
        self._board._call("DIO_Write1", bit, 1 if value else 0)

    def read8(self, byte):
        value = _lib.u8()
        self._board._call("DIO_Read8", byte, ctypes.byref(value))
        return value.value

    def write8(self, byte, value):
        self._board._call("DIO_Write8", byte, value)

    # --- counters ---
