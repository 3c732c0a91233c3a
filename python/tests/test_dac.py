"""board.ao.play: a waveform plays at the rate the board's clock makes, which dac_play returns;
rates beyond the clock's reach and samples that are not counts are refused before anything is
sent."""
import math
import time

import numpy as np
import pytest

OUTPUT_BOARD = 0x8070  # 16 DACs; waveforms paced by the global tick, 12 MHz / a 16-bit divisor
STREAM_BOARD = 0x8068  # one DAC fed through the digital stream, paced by its write oscillator
TICK = 12e6


def received(sim, count, deadline=10.0):
    """The samples the simulated board has taken, once `count` have come (or the deadline passed)."""
    got, end = [], time.monotonic() + deadline
    while len(got) < count and time.monotonic() < end:
        got += sim.take_waveform()
    return got


@pytest.mark.parametrize("asked, made", [
    (1000.0, 1000.0),               # 12 MHz / 12000 exactly
    (1000.1, TICK / 11999),         # the nearest divisor, 11999.88 -> 11999
    (7e6, TICK / 2),                # 1.714 -> 2: the rate made is 6 MHz, not 7
    (TICK / 65535, TICK / 65535),   # the slowest the tick makes
    (TICK, TICK),                   # the fastest
])
def test_the_rate_returned_is_the_one_the_tick_makes(attach, asked, made):
    sim, board = attach(OUTPUT_BOARD)
    samples = (np.arange(1500) * 37 % 65536).astype(np.uint16)
    assert board.ao.play(samples, asked) == made
    assert received(sim, len(samples)) == list(samples)


def test_the_stream_board_returns_its_oscillators_rate(attach):
    sim, board = attach(STREAM_BOARD)
    # 50 kHz: octave 5, DAC code 686 (2048 - 2078 * 2^15 / 50000, rounded).
    made = 2078 * 2 ** 5 / (2 - 686 / 1024)
    assert board.ao.play([100, 200, 300], 50000) == pytest.approx(made, rel=1e-12)
    assert received(sim, 3) == [100, 200, 300]


@pytest.mark.parametrize("pid, rate, limits", [
    (OUTPUT_BOARD, 1e9, "183.108263 to 12000000 Hz"),   # the tick's divisor would be 0
    (OUTPUT_BOARD, 183.0, "183.108263 to 12000000 Hz"),
    (OUTPUT_BOARD, math.nan, "183.108263 to 12000000 Hz"),
    (STREAM_BOARD, 1000.0, "1039 to 40000000 Hz"),      # below the oscillator's lowest octave
    (STREAM_BOARD, 4.1e7, "1039 to 40000000 Hz"),
])
def test_rates_beyond_the_clock_are_refused_and_nothing_is_sent(attach, pid, rate, limits):
    sim, board = attach(pid)
    with pytest.raises(ValueError, match="^ao.play: rate is %r, out of range \\(%s\\)$" % (rate, limits)):
        board.ao.play([1, 2, 3], rate)
    assert sim.take_waveform() == []


@pytest.mark.parametrize("samples, error, message", [
    ([1, 70000], ValueError, "samples[1] is 70000, out of range (0 to 65535)"),   # a cast would play 4464
    ([5, 6, -1], ValueError, "samples[2] is -1, out of range (0 to 65535)"),      # a cast would play 65535
    (np.array([2.0, 1.5]), ValueError, "samples[1] is 1.5, not a whole count (0 to 65535)"),
    ([0.0, math.nan], ValueError, "samples[1] is nan, not a whole count (0 to 65535)"),
    (np.array([65535.0, 65536.0]), ValueError, "samples[1] is 65536, out of range (0 to 65535)"),
    (["1", "2"], TypeError, "samples must be whole counts (0 to 65535), not <U1"),
    ([], ValueError, "samples must be a sequence of 1 to 2147483647 counts, not of shape (0,)"),
    ([[1, 2]], ValueError, "samples must be a sequence of 1 to 2147483647 counts, not of shape (1, 2)"),
])
def test_samples_that_are_not_counts_are_refused(attach, samples, error, message):
    sim, board = attach(OUTPUT_BOARD)
    with pytest.raises(error) as refused:
        board.ao.play(samples, 1000)
    assert str(refused.value) == "ao.play: " + message
    assert sim.take_waveform() == []


def test_whole_float_samples_play_as_counts(attach):
    sim, board = attach(OUTPUT_BOARD)
    board.ao.play(np.array([0.0, 65535.0, 1234.0]), 1000)
    assert received(sim, 3) == [0, 65535, 1234]
