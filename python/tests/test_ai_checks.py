"""Every value the analog input takes, at its limits on both sides: refused with the argument's
name and the valid range before anything changes on the board, or accepted."""

import ctypes
import math

import pytest

import korvo
from korvo import _lib
from korvo.ai import pacing

ANALOG_64 = 0x8145  # 64 inputs, 1000000 conversions/s, counters on a 10 MHz clock


class _Record(ctypes.Structure):
    # The leading fields of KORVO_TRACE_RECORD.
    _fields_ = [("DeviceIndex", ctypes.c_uint32), ("Kind", ctypes.c_uint32), ("RequestType", ctypes.c_uint8),
                ("Request", ctypes.c_uint8)]


_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.POINTER(_Record), ctypes.c_void_p)


@pytest.fixture
def board(attach):
    """A 64-channel board scanning channels 0-3 once each, and the trace of what is sent to it."""
    sim, board = attach(ANALOG_64)
    board.ai.configure(channels=(0, 3), range="+-10V", oversample=0)
    board.description  # asked once and kept
    sent = []
    callback = _CALLBACK(lambda r, c: sent.append((r.contents.Kind, r.contents.RequestType, r.contents.Request)))
    set_trace = _lib.lib.KORVO_SetTraceCallback
    set_trace.argtypes, set_trace.restype = [_CALLBACK, ctypes.c_void_p], ctypes.c_uint32
    assert set_trace(callback, None) == 0
    board.sent = sent
    yield board
    set_trace(_CALLBACK(), None)


FASTEST = 1e6 / 4                  # scans/s of 4 channels x 1 conversion
SLOWEST = 1e7 / 65535.0 ** 2 / 4   # the counters' two 16-bit loads


@pytest.mark.parametrize("call, error, message", [
    # rate, scans/s: positive, finite, what the converter and the counters make
    (lambda ai: ai.acquire(10, rate=0.0), ValueError, "ai.acquire: rate is 0.0, out of range"),
    (lambda ai: ai.acquire(10, rate=-1000.0), ValueError, "rate is -1000.0, out of range"),
    (lambda ai: ai.acquire(10, rate=math.nan), ValueError, "rate is nan"),
    (lambda ai: ai.acquire(10, rate=math.inf), ValueError, "rate is inf"),
    (lambda ai: ai.acquire(10, rate=FASTEST * 1.0001), ValueError, "to 250000 scans/s for 4 channels x 1 conversion"),
    (lambda ai: ai.acquire(10, rate=SLOWEST * 0.999), ValueError, "out of range (0.000582094373 to 250000"),
    (lambda ai: ai.acquire(10, rate=FASTEST / 2 * 1.001, oversample=1), ValueError, "to 125000 scans/s for 4 channels x 2"),
    (lambda ai: ai.acquire(10, rate="1000"), TypeError, "rate must be a number"),
    (lambda ai: ai.stream(rate=FASTEST * 2), ValueError, "ai.stream: rate is 500000.0"),
    (lambda ai: ai.ring(rate=-1.0), ValueError, "ai.ring: rate is -1.0"),
    (lambda ai: ai.record("x.h5", rate=0.0), ValueError, "ai.record: rate is 0.0"),
    (lambda ai: ai.acquire(10, rate=1000.0, trigger=True), ValueError, "runs on the converter's own clock"),
    # time-outs, seconds
    (lambda ai: ai.acquire(10, timeout=-1.0), ValueError, "ai.acquire: timeout is -1.0, out of range (above 0 s)"),
    (lambda ai: ai.acquire(10, timeout=math.nan), ValueError, "timeout is nan"),
    (lambda ai: ai.acquire(10, timeout=0.0), ValueError, "timeout is 0.0"),
    (lambda ai: ai.record("x.h5", seconds=-2.0), ValueError, "ai.record: seconds is -2.0"),
    # scans
    (lambda ai: ai.acquire(0), ValueError, "ai.acquire: scans is 0, out of range (1 to"),
    (lambda ai: ai.acquire(2.5), TypeError, "scans must be a whole number"),
    (lambda ai: ai.acquire((1 << 29) + 1), ValueError, "one acquisition holds 2^31 - 1 samples"),
    # channels of the board
    (lambda ai: ai.set_channels(0, 64), ValueError,
     "ai.set_channels: last channel is 64, out of range (0 to 63: the board has 64 analog inputs)"),
    (lambda ai: ai.set_channels(-1, 3), ValueError, "first channel is -1, out of range (0 to 63"),
    (lambda ai: ai.set_channels(5, 4), ValueError, "last channel is 4, out of range (5 to 63"),
    (lambda ai: ai.acquire(10, channels=(60, 64)), ValueError, "ai.acquire: last channel is 64"),
    (lambda ai: ai.acquire(10, channels=range(0, 8, 2)), ValueError, "not a run of consecutive channels"),
    (lambda ai: ai.stream(channels=1.5), TypeError, "first channel must be a whole number"),
    # oversample
    (lambda ai: ai.set_oversample(256), ValueError, "ai.set_oversample: oversample is 256, out of range (0 to 255)"),
    (lambda ai: ai.set_oversample(-1), ValueError, "oversample is -1"),
    (lambda ai: ai.acquire(10, oversample=300), ValueError, "ai.acquire: oversample is 300"),
    # ranges of the library's table
    (lambda ai: ai.set_range("10"), ValueError, "ai.set_range: unknown range '10' (one of 0-10V, +-10V"),
    (lambda ai: ai.set_range(8), ValueError, "range code 8 is not 0 to 7"),
    (lambda ai: ai.set_range("+-10V", group=16), ValueError, "ai.set_range: group is 16, out of range (0 to 15)"),
    (lambda ai: ai.acquire(10, range="±20"), ValueError, "ai.acquire: unknown range"),
    (lambda ai: ai.set_mode(256), ValueError, "ai.set_mode: trigger_mode is 256"),
    (lambda ai: ai.set_mode(0, cal_mode=2), ValueError, "cal_mode is 2, not one of 0, 1, 3, 5, 7"),
    # streams and rings
    (lambda ai: ai.stream(buffer_bytes=1000), ValueError, "buffer_bytes is 1000, not a multiple of 512"),
    (lambda ai: ai.stream(queue_seconds=0.0), ValueError, "ai.stream: queue_seconds is 0.0"),
    (lambda ai: ai.stream(queue_seconds=math.inf), ValueError, "queue_seconds is inf"),
    (lambda ai: ai.stream(on_overflow="drop"), ValueError, "on_overflow is 'drop', not \"raise\" or \"report\""),
    (lambda ai: ai.ring(ring_bytes=4095), ValueError, "ai.ring: ring_bytes is 4095, out of range (4096 to"),
    (lambda ai: ai.ring(ring_bytes=65536, packets_per_buffer=129), ValueError, "packets_per_buffer is 129"),
])
def test_values_out_of_range_are_refused_before_anything_changes_on_the_board(board, tmp_path, monkeypatch,
                                                                               call, error, message):
    monkeypatch.chdir(tmp_path)
    before = board.ai.config()
    del board.sent[:]
    with pytest.raises(error) as raised:
        call(board.ai)
    assert message in str(raised.value)
    # At most the configuration block was read (request 210) to know the scan: nothing written,
    # nothing started.
    assert set(board.sent) <= {(0, 0xC0, 210)}, board.sent
    assert board.ai.config() == before
    assert not (tmp_path / "x.h5").exists()


def test_values_at_their_limits_are_accepted(board):
    cap = board.ai.acquire(10, rate=FASTEST)
    assert cap.rate == FASTEST
    assert pacing("ai", board.description, 4, 1, SLOWEST).rate == SLOWEST  # 9 days a scan: not run
    assert len(board.ai.acquire(1, timeout=math.inf)) == 1
    board.ai.set_channels(63, 63)
    board.ai.set_oversample(255)
    board.ai.set_range(7, group=15)
    board.ai.set_range("0-10V", group=0)
    block = board.ai.config()
    assert (block[18], block[20], block[19], block[15] & 7, block[0] & 7) == (0xFF, 0x33, 255, 7, 0)
    assert board.ai.layout().channels == [63] and board.ai.layout().codes == [7]
    with board.ai.ring(ring_bytes=4096, packets_per_buffer=8) as ring:
        assert len(ring.read(5, timeout=10.0, wait_all=True)) == 5
        assert len(ring.read(1, timeout=0)) <= 1  # a zero time-out takes what is there


def test_the_converter_clock_of_a_board_that_cannot_say_its_rate_is_not_invented(board, monkeypatch):
    class Unknown:
        MaxConversionRate = 0.0
        CounterClock = 1e7
    with pytest.raises(ValueError, match="the rate of this board's own converter clock is not known; give rate"):
        pacing("ai.acquire", Unknown, 4, 1, None)
    assert pacing("ai.acquire", board.description, 4, 2, None) == (None, 1e6 / 8)
