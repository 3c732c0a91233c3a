"""Board.counters: the 8254 counter/timers, three to a block."""

import ctypes

from . import _lib


class Counters:
    """The board's counter blocks: `board.counters`."""

    def __init__(self, board):
        self._board = board

    def mode_load(self, block, counter, mode, load):
        self._board._call("CTR_8254ModeLoad", block, counter, mode, load)

    def read(self, block, counter):
        value = _lib.u16()
        self._board._call("CTR_8254Read", block, counter, ctypes.byref(value))
        return value.value

    def start_output_frequency(self, block, hz):
        """Starts counters 1 and 2 of `block` as a divider making `hz`; returns the rate made."""
        rate = _lib.f64(hz)
        self._board._call("CTR_StartOutputFreq", block, ctypes.byref(rate))
        return rate.value

    # --- analog output ---
