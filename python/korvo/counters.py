"""Board.counters: the 8254 counter/timers, three to a block."""

import ctypes
from typing import TYPE_CHECKING, Tuple

from . import _lib
from .errors import one_of, real, whole

if TYPE_CHECKING:
    from .board import Board

# The 8254's modes: 0 interrupt on terminal count, 1 hardware one-shot, 2 rate generator, 3 square
# wave, 4 software strobe, 5 hardware strobe.
MODES = range(6)
PER_BLOCK = 3


class Counters:
    """The board's counter/timers: ``board.counters``.

    The board carries ``blocks`` 8254 chips of three 16-bit counters each (``count`` in all). A
    counter is named by its block and its counter: in blocks 1 and above the counter is 0-2; in
    block 0 it counts through all blocks (block 0 counter 4 is block 1 counter 1). Modes are the
    8254's, 0-5. Loads are counts 0-65535 (0 counts 65536). The counters run from a root clock of
    ``clock`` Hz. A block, counter, mode or load out of range is refused with a ValueError saying
    the valid range, and nothing is sent; a board without counters gives KorvoError 1349."""

    def __init__(self, board: "Board") -> None:
        self._board = board

    @property
    def blocks(self) -> int:
        """The number of counter blocks (8254 chips; 0 on a board without counters)."""
        return int(self._board.description.CounterBlocks)

    @property
    def count(self) -> int:
        """The number of counters, three to a block."""
        return int(self._board.description.Counters)

    @property
    def clock(self) -> float:
        """The counters' root clock in Hz (0 without counters)."""
        return float(self._board.description.CounterClock)

    def _counter(self, where: str, block: int, counter: int, operation: str) -> Tuple[int, int]:
        block = one_of(where, "block", block, self.blocks, "counter block", operation)
        if block == 0:
            why = "block 0 numbers the board's %d counters through all blocks" % self.count
            return block, whole(where, "counter", counter, 0, self.count - 1, why)
        return block, whole(where, "counter", counter, 0, PER_BLOCK - 1, "three counters to a block")

    @staticmethod
    def _mode(where: str, mode: int) -> int:
        return whole(where, "mode", mode, MODES[0], MODES[-1], "the 8254's modes")

    @staticmethod
    def _load(where: str, load: int) -> int:
        return whole(where, "load", load, 0, 0xFFFF, "16-bit counts; 0 counts 65536")

    def set_mode(self, block: int, counter: int, mode: int) -> None:
        """Programs a counter's mode (0-5); the counter then waits for a load()."""
        where = "counters.set_mode"
        block, counter = self._counter(where, block, counter, "CTR_8254Mode")
        self._board._call("CTR_8254Mode", block, counter, self._mode(where, mode))

    def load(self, block: int, counter: int, load: int) -> None:
        """Loads a counter (0-65535, 0 counting 65536) in the mode it has."""
        where = "counters.load"
        block, counter = self._counter(where, block, counter, "CTR_8254Load")
        self._board._call("CTR_8254Load", block, counter, self._load(where, load))

    def mode_load(self, block: int, counter: int, mode: int, load: int) -> None:
        """Programs a counter's mode (0-5) and loads it (0-65535, 0 counting 65536) in one
        request."""
        where = "counters.mode_load"
        block, counter = self._counter(where, block, counter, "CTR_8254ModeLoad")
        self._board._call("CTR_8254ModeLoad", block, counter, self._mode(where, mode), self._load(where, load))

    def read(self, block: int, counter: int) -> int:
        """A counter's count now, 0-65535."""
        block, counter = self._counter("counters.read", block, counter, "CTR_8254Read")
        value = _lib.u16()
        self._board._call("CTR_8254Read", block, counter, ctypes.byref(value))
        return int(value.value)

    def _block(self, where: str, block: int) -> int:
        return one_of(where, "block", block, self.blocks, "counter block", "CTR_StartOutputFreq")

    def start_output_frequency(self, block: int, hz: float) -> float:
        """Makes a square wave of `hz` Hz (above 0) on counter 2 of `block`: counter 1 divides
        the root clock, counter 2 divides counter 1. Returns the rate the two 16-bit loads really
        make, in Hz: rates of a quarter of the root clock and above make the fastest, the root
        clock / 4; rates below the root clock / 65535 ** 2 the slowest, exactly that."""
        block = self._block("counters.start_output_frequency", block)
        rate = _lib.f64(real("counters.start_output_frequency", "hz", hz, 0.0, None, "Hz", above=True))
        self._board._call("CTR_StartOutputFreq", block, ctypes.byref(rate))
        return float(rate.value)

    def stop_output_frequency(self, block: int) -> None:
        """Stops counters 1 and 2 of `block` (the output of start_output_frequency())."""
        block = self._block("counters.stop_output_frequency", block)
        # A rate of 0 stops both counters.
        self._board._call("CTR_StartOutputFreq", block, ctypes.byref(_lib.f64(0.0)))
