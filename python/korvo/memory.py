"""Board.eeprom and Board.flash: the user EEPROM and, where the board has it, the flash."""

import ctypes


class Memory:
    """One of the board's memories, read and written by byte address."""

    def __init__(self, board, read_name, write_name):
        self._board = board
        self._read_name, self._write_name = read_name, write_name

    def read(self, address, size):
        """`size` bytes from `address`, as bytes."""
        buf = ctypes.create_string_buffer(size)
        length = ctypes.c_uint32(size)
        self._board._call(self._read_name, address, ctypes.byref(length), buf)
        return buf.raw[: length.value]

    def write(self, address, data):
        """Writes `data` (bytes) from `address` on."""
        data = bytes(data)
        self._board._call(self._write_name, address, len(data), ctypes.create_string_buffer(data, len(data)))


class Flash(Memory):
    """The board's flash: written only where erased; erase() clears one sector."""

    def __init__(self, board):
        super().__init__(board, "KORVO_FlashRead", "KORVO_FlashWrite")

    def erase(self, sector):
        self._board._call("KORVO_FlashEraseSector", sector)
