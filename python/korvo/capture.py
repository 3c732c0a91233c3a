"""korvo.Capture: scans of the analog inputs with their own time base.

Every acquisition of the package (`board.ai.acquire`, the blocks of `board.ai.stream().scans()`,
`board.ai.ring().read`) and `korvo.load` of a recording give one:

    cap = board.ai.acquire(2000, rate=1000)
    cap.volts        # float64 (scans, channels)
    cap.times        # float64 (scans,): seconds of each scan since the acquisition's first
    cap.rate         # scans per second the board made
    np.asarray(cap)  # the volts

This module needs numpy only, not the library: captures read from files are drawn and written on
machines without it.
"""

import datetime
from typing import Any, List, NamedTuple, Optional, Sequence

import numpy as np


class Gap(NamedTuple):
    """Scans missing from a capture: `count` scans of the acquisition were lost before row `scan`
    (a row number of the capture), for `reason`."""

    scan: int
    count: int  # type: ignore[assignment]  # the field's name, as the files name it
    reason: str


class Capture:
    """Whole scans of the analog inputs and the time base they were taken on.

    Attributes (and .times, .scan_index, .scans, .scans_lost, below):

        volts
            float64 array (scans, channels), in volts; each value the mean of the channel's
            conversions in that scan.
        counts
            the raw 16-bit counts as the board sent them, uint16 (scans, channels x
            conversions_per_channel): each row one scan, each channel's conversions side by side
            in scan order. None where the library gave volts only (a ring's read-back).
        rate
            scans per second (per channel) the board made, as its clock was programmed: the
            rate the counters or the converter's own clock produce, not the one asked for.
        first_scan
            the acquisition's index of row 0 (0 for a whole acquisition; later blocks of
            a stream or a ring count on from the acquisition's start).
        start_time
            when the acquisition's first scan was taken, as a UTC datetime on the host's
            system clock (None when not known); `start_time_source` says how it was found and how
            close it is.
        channels
            board channel numbers, one per column. ranges: their range names
            (korvo.RANGE_NAMES); range_codes: their codes 0-7.
        conversions_per_channel
            conversions of each channel in a scan (the oversample + 1).
        gaps
            [Gap] scans lost inside the capture (a recording's /gaps), [] when none.
        complete
            a recording's `complete` attribute (True, False, or None for a file cut off
            before its end was written); True for an acquisition that delivered every scan.
    """

    def __init__(self, volts: np.ndarray, rate: float, channels: Sequence[int], ranges: Sequence[str],
                 range_codes: Sequence[int], counts: Optional[np.ndarray] = None,
                 start_time: Optional[datetime.datetime] = None, start_time_source: str = "",
                 first_scan: int = 0, conversions_per_channel: int = 1, gaps: Sequence[Gap] = (),
                 complete: Optional[bool] = True) -> None:
        self.volts = np.asarray(volts, dtype=np.float64).reshape(len(volts), len(channels))
        self.counts = counts
        self.rate = float(rate)
        self.channels: List[int] = [int(c) for c in channels]
        self.ranges: List[str] = list(ranges)
        self.range_codes: List[int] = [int(c) for c in range_codes]
        self.start_time = start_time
        self.start_time_source = start_time_source
        self.first_scan = int(first_scan)
        self.conversions_per_channel = int(conversions_per_channel)
        self.gaps: List[Gap] = list(gaps)
        self.complete = complete

    @property
    def scans(self) -> int:
        """Rows of the capture."""
        return len(self.volts)

    @property
    def scan_index(self) -> np.ndarray:
        """The acquisition's index of each row (uint64): first_scan, plus the row number, plus the
        scans lost before it."""
        index = np.arange(self.scans, dtype=np.uint64) + np.uint64(self.first_scan)
        for gap in self.gaps:
            index[gap.scan:] += np.uint64(gap.count)
        return index

    @property
    def times(self) -> np.ndarray:
        """Seconds from the acquisition's first scan to each row's scan (float64, one per row),
        the scans lost before a row counted in, so a row's time is its place in the acquisition.
        The first conversion of channel k of a scan comes k x conversions_per_channel
        conversions after the scan's time, at rate x channels x conversions_per_channel
        conversions per second."""
        return self.scan_index / self.rate

    @property
    def scans_lost(self) -> int:
        """Scans lost inside the capture (the sum of its gaps)."""
        return sum(g.count for g in self.gaps)

    def channel(self, channel: int) -> np.ndarray:
        """The volts of one board channel number (a column of .volts); ValueError for a channel
        that the capture does not hold."""
        if channel not in self.channels:
            raise ValueError("channel %r is not in the capture (its channels: %s)"
                             % (channel, ", ".join(map(str, self.channels))))
        return self.volts[:, self.channels.index(channel)]

    def __len__(self) -> int:
        return self.scans

    def __array__(self, dtype: Any = None, copy: Any = None) -> np.ndarray:
        return self.volts if dtype is None else self.volts.astype(dtype)

    def __repr__(self) -> str:
        return "<korvo.Capture: %d scan%s of channels %s at %.6g scans/s>" % (
            self.scans, "" if self.scans == 1 else "s", ", ".join(map(str, self.channels)), self.rate)
