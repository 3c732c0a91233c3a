import numpy as np
import pytest

import korvo

ANALOG_16 = 0x8040
ANALOG_64 = 0x8145
STEP = 20.0 / 65536


def _levels(sim, board, levels, first=0, oversample=1):
    for i, v in enumerate(levels):
        sim.set_input(first + i, v)
    board.ai.set_range("+-10V")
    board.ai.set_channels(first, first + len(levels) - 1)
    board.ai.set_oversample(oversample)


@pytest.mark.parametrize("pid, first, oversample, rate", [
    (ANALOG_16, 0, 1, None),
    (ANALOG_16, 2, 3, 50000.0),
    (ANALOG_64, 40, 0, None),
])
def test_acquire_gives_whole_scans_in_volts(attach, pid, first, oversample, rate):
    sim, board = attach(pid)
    levels = [1.5, -2.25, 7.0]
    _levels(sim, board, levels, first, oversample)
    volts = board.ai.acquire(200, rate=rate)
    assert volts.shape == (200, 3)
    assert np.allclose(volts, levels, atol=STEP)
    if rate:
        assert board.ai.last_rate == pytest.approx(rate, rel=0.01)
    counts = board.ai.acquire_counts(10 * 3 * (oversample + 1))
    assert counts.dtype == np.uint16 and counts.shape == (10 * 3 * (oversample + 1),)


def test_acquire_recovers_a_sine_at_the_clocked_rate(attach):
    sim, board = attach(ANALOG_16)
    _levels(sim, board, [0.0], oversample=0)
    sim.set_signal(0, "sine", hz=37.0, amplitude=4.0)
    volts = board.ai.acquire(4000, rate=4000.0)[:, 0]
    spectrum = np.abs(np.fft.rfft(volts - volts.mean()))
    peak = np.fft.rfftfreq(len(volts), 1.0 / board.ai.last_rate)[np.argmax(spectrum)]
    assert peak == pytest.approx(37.0, abs=1.0)
    assert volts.max() == pytest.approx(4.0, abs=0.05)


def test_acquire_refuses_nothing_to_take(attach):
    sim, board = attach(ANALOG_16)
    with pytest.raises(ValueError):
        board.ai.acquire_counts(0)


def test_stream_delivers_every_sample_in_order_until_closed(attach):
    sim, board = attach(ANALOG_16)
    sim.set_stream_source(counting=True)
    total = 0
    with board.ai.stream(buffer_bytes=4096, pool=4) as stream:
        for buf in stream:
            assert buf.dtype == np.uint16
            expected = (np.arange(len(buf)) + total) % 65536
            assert np.array_equal(buf, expected.astype(np.uint16))
            total += len(buf)
            if total >= 50000:
                stream.close()  # what was read before the end still comes, then the loop stops
    assert total >= 50000
    assert stream.status == 0
    assert list(stream) == []


def test_stream_scans_in_volts_across_buffer_edges(attach):
    sim, board = attach(ANALOG_16)
    levels = [3.0, -4.0, 0.5]  # 3 channels x 2 conversions: scans straddle the 512-sample buffers
    _levels(sim, board, levels)
    rows = 0
    with board.ai.stream(buffer_bytes=1024) as stream:
        for scans in stream.scans():
            assert scans.shape[1] == 3
            assert np.allclose(scans, levels, atol=STEP)
            rows += len(scans)
            if rows >= 2000:
                break
    assert rows >= 2000


def test_stream_raises_the_failure_that_ended_it(attach):
    sim, board = attach(ANALOG_16)
    stream = board.ai.stream(buffer_bytes=4096)
    assert stream.read(timeout=10) is not None
    sim.detach()
    with pytest.raises(korvo.KorvoError) as raised:
        for _ in stream:
            pass
    assert raised.value.code == 1617
    stream.close()


def test_stream_checks_its_buffer_size(attach):
    sim, board = attach(ANALOG_16)
    with pytest.raises(ValueError):
        board.ai.stream(buffer_bytes=1000)


@pytest.mark.parametrize("rate", [None, 20000.0])
def test_ring_reads_whole_scans_in_volts(attach, rate):
    sim, board = attach(ANALOG_64)
    levels = [-6.0, 2.0, 8.5, -0.25]
    _levels(sim, board, levels, first=8)
    with board.ai.ring(ring_bytes=1 << 16, rate=rate) as ring:
        assert ring.channels == [8, 9, 10, 11]
        volts = ring.read(100, timeout=10.0, wait_all=True)
        assert volts.shape == (100, 4)
        assert np.allclose(volts, levels, atol=STEP)
        assert ring.lost == 0
        assert ring.read(0).shape == (0, 4)
    with pytest.raises(korvo.KorvoError) as raised:
        ring.lost
    assert raised.value.code == 50


def test_a_dropped_stream_runs_safely_until_the_board_closes(attach):
    import gc
    from korvo import stream as stream_module
    sim, board = attach(ANALOG_16)
    stream = board.ai.stream(buffer_bytes=4096)
    assert stream.read(timeout=10) is not None
    del stream
    gc.collect()
    # The library keeps calling back while it runs: the callback must still be there.
    kept = stream_module._running[board.index]
    assert kept.read(timeout=10) is not None
    del kept
    board.close()
    assert board.index not in stream_module._running


_EXIT_STREAMING = """
import atexit, sys, threading
# Registered before korvo's own handler, so it runs after it.
atexit.register(lambda: print("still running at exit:", len(sys.modules["korvo.stream"]._running)))
import korvo, korvo.sim
sim = korvo.sim.attach(0x8040, serial_number=0x5A5A, driver=int(sys.argv[1]))
sim.set_pacing(False)
board = korvo.Board(serial_number=0x5A5A)
stream = board.ai.stream(buffer_bytes=4096)
assert stream.read(timeout=10) is not None
if sys.argv[2] == "iterating":
    threading.Thread(target=lambda: [None for _ in stream], daemon=True).start()
print("exiting")
"""


@pytest.mark.parametrize("driver", [0, 1], ids=["generic", "vendor"])
def test_the_interpreter_exits_cleanly_with_a_stream_running(driver):
    # The library's buffer thread called back into an interpreter that was finalising: the
    # interpreter ended that thread under the library's frames, which aborted the process, or,
    # with a thread iterating the stream, it crashed now and then (about one exit in fifteen under
    # load). Streams still running are now ended at the interpreter's exit, while it can still
    # take their last buffers.
    import os
    import subprocess
    import sys
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(korvo.__file__)))
    for how in ["idle", "iterating"] * 3:
        done = subprocess.run([sys.executable, "-c", _EXIT_STREAMING, str(driver), how], env=env,
                              capture_output=True, text=True, timeout=60)
        expected = (0, "exiting\nstill running at exit: 0\n")
        assert (done.returncode, done.stdout) == expected, (how, done.stdout, done.stderr)
