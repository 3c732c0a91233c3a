"""Board.eeprom and Board.flash: the user EEPROM and, where the board has it, the flash."""

import ctypes
from typing import TYPE_CHECKING, Tuple, Union

from .errors import missing, whole

if TYPE_CHECKING:
    from .board import Board

Bytes = Union[bytes, bytearray, memoryview]

SECTOR_BYTES = 65536
# The flash read request carries the word address's low 16 bits and the rest in wIndex, as the
# writes do, but the library takes reads in the first MiB only.
FLASH_READ_BYTES = 0x100000


def _data(where: str, data: Bytes) -> bytes:
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError("%s: data must be bytes, not %r" % (where, data))
    return bytes(data)


class Memory:
    """The board's user EEPROM: ``board.eeprom``, ``size`` bytes (256) read and written by byte
    address 0 to size - 1. The bytes stay when the board is unplugged. An address or a length
    past the end is refused with a ValueError saying the valid range, and nothing is sent."""

    _name = "eeprom"
    _read_call, _write_call = "CustomEEPROMRead", "CustomEEPROMWrite"

    def __init__(self, board: "Board") -> None:
        self._board = board

    @property
    def size(self) -> int:
        """The memory's size in bytes (0 on a board without it)."""
        return int(self._board.description.EepromBytes)

    def _area(self, where: str, address: int, length: int, size: int, operation: str,
              name: str = "size") -> Tuple[int, int]:
        """The address and length of an area inside the first `size` bytes."""
        if size == 0:
            missing(operation)
        reach = self._reach(size, where.endswith(".read"))
        address = whole(where, "address", address, 0, size - 1, reach)
        end = size - address
        length = whole(where, name, length, 0, end, "%d bytes from address %d to the end" % (end, address))
        return address, length

    def _reach(self, size: int, reading: bool) -> str:
        return "the EEPROM has %d bytes" % size

    def read(self, address: int, size: int) -> bytes:
        """`size` bytes from byte `address` on, as bytes."""
        address, size = self._area("%s.read" % self._name, address, size, self._read_size(), self._read_call)
        buf = ctypes.create_string_buffer(max(size, 1))
        length = ctypes.c_uint32(size)
        self._board._call(self._read_call, address, ctypes.byref(length), buf)
        return buf.raw[: length.value]

    def _read_size(self) -> int:
        return self.size

    def write(self, address: int, data: Bytes) -> None:
        """Writes `data` (bytes) from byte `address` on."""
        where = "%s.write" % self._name
        data = _data(where, data)
        address, size = self._area(where, address, len(data), self.size, self._write_call, "len(data)")
        self._board._call(self._write_call, address, size, ctypes.create_string_buffer(data, max(size, 1)))


class Flash(Memory):
    """The board's flash: ``board.flash``, ``size`` bytes (2 MiB on the boards that have it) in
    ``sectors`` sectors of 65536 bytes. A byte written only turns bits from 1 to 0: erase() sets a
    sector back to 0xFF bytes. The flash is addressed in 16-bit words, so addresses and lengths
    are even (an odd one is refused rather than rounded down); reads reach the first MiB only.
    A board without flash gives KorvoError 1349."""

    _name = "flash"
    _read_call, _write_call = "KORVO_FlashRead", "KORVO_FlashWrite"

    @property
    def size(self) -> int:
        """The flash's size in bytes (0 on a board without it)."""
        return int(self._board.description.FlashBytes)

    @property
    def sectors(self) -> int:
        """The number of 65536-byte sectors (0 on a board without flash)."""
        return self.size // SECTOR_BYTES

    def _read_size(self) -> int:
        return min(self.size, FLASH_READ_BYTES)

    def _reach(self, size: int, reading: bool) -> str:
        return "reads reach the first %d bytes of the flash" % size if reading else "the flash has %d bytes" % size

    def _area(self, where: str, address: int, length: int, size: int, operation: str,
              name: str = "size") -> Tuple[int, int]:
        address, length = super()._area(where, address, length, size, operation, name)
        for what, value in (("address", address), (name, length)):
            if value % 2:
                raise ValueError("%s: %s is %d, not even: the flash is read and written in 16-bit words"
                                 % (where, what, value))
        return address, length

    def erase(self, sector: int) -> None:
        """Erases one sector (0 to sectors - 1): its 65536 bytes then read 0xFF."""
        if self.sectors == 0:
            missing("KORVO_FlashEraseSector")
        sector = whole("flash.erase", "sector", sector, 0, self.sectors - 1,
                       "the board's flash has %d sectors of 65536 bytes" % self.sectors)
        self._board._call("KORVO_FlashEraseSector", sector)
