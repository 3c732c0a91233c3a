"""The converter's counts and volts, and the layout of its configuration block."""

import ctypes
from typing import Any, List, Union

import numpy as np

from ._lib import lib, u32

# Range codes: bit 0 bipolar, bit 1 halves the span, bit 2 divides it by five. The names come from
# the library's one table, which the korvo tool and panel use too, so a name means the same range
# everywhere ("+-10V", "±10", "-10..10" and "bipolar 10" are one range; "10" alone is none).
RANGE_NAMES = {code: lib.KORVO_RangeName(code).decode() for code in range(8)}


def range_code(value: Union[int, str]) -> int:
    """A range code from its number (0-7) or its name ("+-10V", "0-5V", "±1", ...)."""
    if isinstance(value, str):
        parsed = u32()
        if lib.KORVO_ParseRangeName(value.encode("utf-8"), ctypes.byref(parsed)) != 0:
            raise ValueError("unknown range %r (one of %s; also written without V, as ±10, -10..10, "
                             "unipolar 10 or bipolar 10)" % (value, ", ".join(RANGE_NAMES.values())))
        return int(parsed.value)
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError("a range is a code 0-7 or a name such as %r, not %r" % (RANGE_NAMES[1], value))
    code = int(value)
    if not 0 <= code <= 7:
        raise ValueError("range code %d is not 0 to 7" % code)
    return code


def counts_to_volts(counts: Any, code: int) -> Any:
    """Counts (unsigned 16-bit over 65536 steps) to volts in range `code` (0-7); a number gives a
    float, an array a float64 array."""
    v = np.asarray(counts, dtype=np.float64) / 65536.0
    if code & 1:
        v = v * 2.0 - 1.0
    if not code & 2:
        v = v * 2.0
    if not code & 4:
        v = v * 5.0
    return v


class Layout:
    """What one scan of a configuration block holds: its channels, their range codes and the
    conversions per channel. `range_shift` is how many channels share a range-code byte
    (channel c is governed by byte c >> range_shift)."""

    def __init__(self, block: bytes, range_shift: int) -> None:
        block = bytes(block)
        start, end = block[18] & 0x0F, block[18] >> 4
        if len(block) > 20:
            start |= (block[20] & 0x0F) << 4
            end |= (block[20] >> 4) << 4
        self.block = block
        self.start, self.end = start, end
        self.channels: List[int] = list(range(start, end + 1))
        self.oversample = block[19]
        self.per_channel = block[19] + 1
        self.codes: List[int] = [block[c >> range_shift] & 7 for c in self.channels]

    @property
    def samples_per_scan(self) -> int:
        """Conversions in one scan: channels x conversions per channel."""
        return len(self.channels) * self.per_channel

    def scans_to_volts(self, counts: Any) -> np.ndarray:
        """Whole scans of raw counts to volts, one row per scan, one column per channel: the mean
        of each channel's conversions, as the library's ring read-back gives them."""
        counts = np.asarray(counts, dtype=np.uint16)
        n = len(counts) // self.samples_per_scan if self.samples_per_scan else 0
        shaped = counts[: n * self.samples_per_scan].reshape(n, len(self.channels), self.per_channel)
        means = shaped.mean(axis=2)
        out = np.empty_like(means)
        for i, code in enumerate(self.codes):
            out[:, i] = counts_to_volts(means[:, i], code)
        return out
