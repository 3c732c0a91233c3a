import threading
import time

import numpy as np
import pytest

import korvo
from korvo import _lib

ANALOG_16 = 0x8040
ANALOG_64 = 0x8145
STEP = 20.0 / 65536


def _levels(sim, board, levels, first=0, oversample=1):
    for i, v in enumerate(levels):
        sim.set_input(first + i, v)
    board.ai.set_range("+-10V")
    board.ai.set_channels(first, first + len(levels) - 1)
    board.ai.set_oversample(oversample)


@pytest.mark.parametrize("pid, first, oversample, rate, made", [
    (ANALOG_16, 0, 1, None, 1e6 / 6),          # the converter's own clock: 6 conversions a scan
    (ANALOG_16, 2, 3, 5000.0, 1e7 / 166 / 12),   # 60000 conversions/s asked: 10 MHz / (2 x 83) made
    (ANALOG_64, 40, 0, 3333.0, 1e7 / 1000 / 3),  # 9999 conversions/s asked: 10 MHz / 1000 made
])
def test_acquire_gives_a_capture_of_whole_scans_with_its_time_base(attach, pid, first, oversample, rate, made):
    sim, board = attach(pid)
    levels = [1.5, -2.25, 7.0]
    _levels(sim, board, levels, first, oversample)
    cap = board.ai.acquire(200, rate=rate)
    assert isinstance(cap, korvo.Capture) and len(cap) == 200
    assert cap.volts.shape == (200, 3) and np.array_equal(np.asarray(cap), cap.volts)
    assert np.allclose(cap.volts, levels, atol=STEP)
    assert cap.rate == pytest.approx(made, rel=1e-12)
    assert np.array_equal(cap.times, np.arange(200) / cap.rate)
    assert cap.channels == [first, first + 1, first + 2]
    assert cap.channel(first + 1).tolist() == cap.volts[:, 1].tolist()
    assert cap.ranges == ["+-10V"] * 3 and cap.range_codes == [1] * 3
    per = oversample + 1
    assert cap.counts.dtype == np.uint16 and cap.counts.shape == (200, 3 * per)
    assert np.array_equal(cap.volts, korvo.counts_to_volts(cap.counts.reshape(200, 3, per).mean(axis=2), 1))
    assert cap.conversions_per_channel == per
    assert abs((cap.start_time - korvo.capture.datetime.datetime.now(korvo.capture.datetime.timezone.utc))
               .total_seconds()) < 60
    assert cap.start_time_source.startswith("system clock")


def _phase(times, volts, hz):
    """The phase of a sine of `hz` fitted to the samples, and the worst residual in volts."""
    basis = np.column_stack([np.sin(2 * np.pi * hz * times), np.cos(2 * np.pi * hz * times), np.ones_like(times)])
    coef, *_ = np.linalg.lstsq(basis, volts, rcond=None)
    return np.arctan2(coef[1], coef[0]), np.abs(basis @ coef - volts).max(), np.hypot(coef[0], coef[1])


def test_the_time_base_follows_the_simulated_signal_over_a_long_capture(attach):
    # The simulation computes every conversion from its time on the bus clock. A sine of 1234.5 Hz
    # turns 0.78 rad a scan at 10000 scans/s: a rate off by any factor (conversions for scans, a
    # channel count) or a scan dropped or doubled in 40000 leaves a residual of volts, and the
    # phase between two channels is that of the conversions between them (2 channels x 2
    # conversions at 40000 conversions/s: channel 1's mean comes 2 conversions after channel 0's).
    sim, board = attach(ANALOG_16)
    hz, rate = 1234.5, 10000.0
    for channel in (0, 1):
        sim.set_signal(channel, "sine", hz=hz, amplitude=8.0)
    cap = board.ai.acquire(40000, rate=rate, channels=(0, 1), range="+-10V", oversample=1)
    assert cap.rate == rate and cap.times[-1] == pytest.approx(39999 / rate)
    phases = []
    for channel in (0, 1):
        phase, residual, amplitude = _phase(cap.times, cap.channel(channel), hz)
        # The mean of a channel's two conversions, 1/40000 s apart, shrinks the sine a little.
        assert residual < 0.01 and amplitude == pytest.approx(8.0 * np.cos(np.pi * hz / (rate * 4)), abs=0.002)
        phases.append(phase)
    skew = (phases[1] - phases[0]) % (2 * np.pi)
    assert skew == pytest.approx(2 * np.pi * hz * 2 / (rate * 4), abs=1e-3)


def test_a_retry_right_after_a_timed_out_acquisition_succeeds(attach):
    # The abort only asks the library's worker to stop: a time-out raised before it has let go
    # of the converter made the next start fail with 4 (already open or running).
    sim, board = attach(ANALOG_16)
    buf = (_lib.u16 * 2)()
    for attempt in range(20):
        with pytest.raises(korvo.KorvoError) as raised:
            board.ai.acquire(1000, rate=10.0, timeout=0.01)  # 100 s of scans in 10 ms: cannot be
        assert raised.value.code == 1460 and "did not end within 0.01 s" in str(raised.value)
        assert _lib.lib.ADC_BulkAcquire(board.index, 4, buf) == 0  # the very next call
        board.ai._release_bulk()
    assert len(board.ai.acquire(50)) == 50


def test_a_triggered_acquisition_starts_on_the_trigger_and_times_out_without_it(attach):
    sim, board = attach(ANALOG_64)
    _levels(sim, board, [2.5, -1.0], oversample=0)
    with pytest.raises(korvo.KorvoError) as raised:
        board.ai.acquire(100, trigger=True, timeout=0.3)
    assert raised.value.code == 1460 and "no trigger came within 0.3 s" in str(raised.value)
    assert board.ai.config()[17] & 3 == 2  # the trigger bit, not the counters

    result = {}
    worker = threading.Thread(target=lambda: result.update(cap=board.ai.acquire(100, trigger=True, timeout=30)))
    worker.start()
    # The board ignores an edge while nothing is armed: fire until the acquisition has ended.
    deadline = time.monotonic() + 30
    while worker.is_alive() and time.monotonic() < deadline:
        sim.trigger()
        worker.join(0.01)
    worker.join()
    cap = result["cap"]
    assert cap.volts.shape == (100, 2) and np.allclose(cap.volts, [2.5, -1.0], atol=STEP)
    assert cap.rate == 1e6 / 2 and cap.start_time_source.startswith("estimated")
    with pytest.raises(ValueError, match="a triggered acquisition runs on the converter's own clock"):
        board.ai.acquire(100, rate=1000.0, trigger=True)
    # The next plain acquisition is started by software again, not left waiting for a trigger.
    assert len(board.ai.acquire(10, timeout=5)) == 10
    assert board.ai.config()[17] & 3 == 0


def test_fast_scans_stay(attach):
    sim, board = attach(ANALOG_16)
    sim.set_input(1, -3.5)
    board.ai.set_range("+-10V")
    board.ai.set_channels(0, 1)
    with board.ai.fast_scans() as scan:
        assert scan() == pytest.approx([0.0, -3.5], abs=2e-3)


def test_mode_and_calibration_settings_reach_the_board(attach, tmp_path):
    sim, board = attach(ANALOG_64)
    board.ai.set_mode(0x05, cal_mode=3)
    assert board.ai.config()[16:18] == bytes([3, 5])  # CalMode, then TriggerMode
    board.ai.set_mode(0)
    assert board.ai.config()[16:18] == bytes([0, 0])
    # A converter that reads 0.2 % high and 40 counts up: raw without the tables, put right by
    # the tables the board's references give.
    board.ai.configure(channels=(0, 1), range="+-10V")
    sim.set_input(0, 5.0)
    sim.set_input(1, -5.0)
    sim.set_converter_error(gain=1.002, offset_counts=40)
    board.ai.set_calibration(":NONE:")
    assert board.ai.scan_counts().tolist() == [round(49152 * 1.002 + 40), round(16384 * 1.002 + 40)]
    board.ai.set_calibration(":AUTO:")
    assert np.abs(board.ai.scan_counts().astype(int) - [49152, 16384]).max() <= 1
    with pytest.raises(korvo.KorvoError) as refused:
        board.ai.set_calibration(str(tmp_path / "missing.cal"))
    assert (refused.value.code, refused.value.operation) == (2, "ADC_SetCal")


# --- streams ------------------------------------------------------------------------------------

def test_stream_delivers_every_sample_in_order_until_closed(attach):
    sim, board = attach(ANALOG_16)
    sim.set_stream_source(counting=True)
    total = 0
    with board.ai.stream(buffer_bytes=4096, pool=4) as stream:
        assert stream.rate == 1e6 / 16  # the converter's own clock, the power-on block's 16 channels
        for buf in stream:
            assert buf.dtype == np.uint16
            expected = (np.arange(len(buf)) + total) % 65536
            assert np.array_equal(buf, expected.astype(np.uint16))
            total += len(buf)
            if total >= 50000:
                stream.close()  # what was read before the end still comes, then the loop stops
    assert total >= 50000
    assert stream.status == 0 and stream.lost == 0
    assert list(stream) == []


def test_stream_scans_are_captures_across_buffer_edges(attach):
    sim, board = attach(ANALOG_16)
    levels = [3.0, -4.0, 0.5]  # 3 channels x 2 conversions: scans straddle the 512-sample buffers
    _levels(sim, board, levels)
    rows = 0
    with board.ai.stream(rate=20000.0, buffer_bytes=1024) as stream:
        # 120000 conversions/s asked (3 channels x 2): the counters divide 10 MHz by 84.
        assert stream.rate == pytest.approx(1e7 / 84 / 6, rel=1e-12)
        for block in stream.scans():
            assert block.volts.shape[1] == 3 and block.rate == stream.rate
            assert np.allclose(block.volts, levels, atol=STEP)
            assert block.first_scan == rows  # one after the other, nothing lost
            assert np.array_equal(block.times, (rows + np.arange(len(block))) / stream.rate)
            rows += len(block)
            if rows >= 2000:
                break
    assert rows >= 2000


def _stall_until_lost(stream):
    deadline = time.monotonic() + 30
    while stream.lost == 0 and time.monotonic() < deadline:
        time.sleep(0.01)
    assert stream.lost > 0


@pytest.mark.parametrize("mode", ["raise", "report"])
def test_a_slow_consumer_overflows_a_bounded_queue_and_is_told_exactly_what_was_lost(attach, mode):
    # Counting samples (k mod 65536): the first sample after a loss names the samples lost.
    sim, board = attach(ANALOG_16)
    sim.set_stream_source(counting=True)
    stream = board.ai.stream(buffer_bytes=2048, queue_seconds=0.02, on_overflow=mode)
    assert stream.queue_buffers == 20  # 0.02 s of 2 MB/s in 2 KiB buffers
    _stall_until_lost(stream)
    stream.close()
    seen, losses, first_loss = 0, [], None
    while True:
        try:
            buf = stream.read(timeout=10)
        except korvo.stream.StreamOverflow as overflow:
            assert mode == "raise" and overflow.sample == seen
            first_loss = seen if first_loss is None else first_loss
            assert "lost %d samples" % overflow.samples_lost in str(overflow)
            losses.append(overflow.samples_lost)
            seen += overflow.samples_lost
            continue
        if buf is None:
            break
        if mode == "report" and len(stream.gaps) > len(losses):
            gap = stream.gaps[-1]
            assert gap.sample == seen
            first_loss = seen if first_loss is None else first_loss
            losses.append(gap.count)
            seen += gap.count
        # The next buffer starts exactly where the count of samples lost says.
        assert np.array_equal(buf, ((seen + np.arange(len(buf))) % 65536).astype(np.uint16))
        seen += len(buf)
    assert losses and stream.lost == sum(losses) and seen == stream.received
    # Nothing was read before the stall: the queue's 20 buffers of 1024 samples came, then the loss.
    assert first_loss == 20 * 1024


def test_a_report_stream_gives_captures_that_resume_at_a_whole_scan(attach):
    sim, board = attach(ANALOG_16)
    sim.set_stream_source(counting=True)
    board.ai.set_channels(0, 2)
    board.ai.set_oversample(0)  # 3 samples a scan, buffers of 512: a loss cuts a scan
    stream = board.ai.stream(buffer_bytes=1024, queue_seconds=0.005, on_overflow="report")
    _stall_until_lost(stream)
    stream.close()
    blocks = list(stream.scans())
    assert stream.gaps
    after = 0
    for block in blocks:
        # Each block's counts are the acquisition's samples from its first scan on.
        first = block.first_scan * 3
        assert np.array_equal(block.counts.reshape(-1), ((first + np.arange(block.counts.size)) % 65536))
        assert block.first_scan >= after
        after = block.first_scan + len(block)
    assert sum(len(b) for b in blocks) < after  # scans lost, the times say where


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


@pytest.mark.parametrize("rate", [None, 20000.0])
def test_ring_reads_captures_of_whole_scans_in_volts(attach, rate):
    sim, board = attach(ANALOG_64)
    levels = [-6.0, 2.0, 8.5, -0.25]
    _levels(sim, board, levels, first=8)
    with board.ai.ring(ring_bytes=1 << 16, rate=rate) as ring:
        assert ring.channels == [8, 9, 10, 11]
        # 160000 conversions/s asked (4 channels x 2): 10 MHz / 63 made, or the converter's clock.
        assert ring.rate == pytest.approx(1e7 / 63 / 8, rel=1e-12) if rate else ring.rate == 1e6 / 8
        first = ring.read(100, timeout=10.0, wait_all=True)
        assert first.volts.shape == (100, 4) and first.counts is None
        assert np.allclose(first.volts, levels, atol=STEP)
        second = ring.read(10, timeout=10.0, wait_all=True)
        assert ring.lost == 0 and second.first_scan == 100
        assert second.times[0] == 100 / ring.rate
        assert ring.read(0).volts.shape == (0, 4)
    with pytest.raises(korvo.KorvoError) as raised:
        ring.lost
    assert raised.value.code == 50


def _counted(cap):
    """The samples a ring capture of counting samples holds (k mod 65536 in +-10 V, one
    conversion a channel), and the ones its first_scan says it must hold."""
    width = len(cap.channels)
    held = np.rint((cap.volts / 10 + 1) / 2 * 65536).astype(np.int64) % 65536
    expected = (cap.first_scan * width + np.arange(cap.scans * width)).reshape(-1, width) % 65536
    return held.tolist(), expected.tolist()


def test_a_ring_read_with_wait_all_takes_all_or_nothing(attach):
    sim, board = attach(ANALOG_64)
    sim.set_stream_source(counting=True)
    # 250 scans/s of 4 samples in buffers of 64 scans; the ring's 2048 samples hold 512 scans.
    with board.ai.ring(ring_bytes=4096, packets_per_buffer=1, rate=250.0, channels=(0, 3), range="+-10V",
                       oversample=0) as ring:
        assert ring.scans_held == 512
        with pytest.raises(ValueError) as refused:
            ring.read(513, wait_all=True)
        assert str(refused.value) == ("ring.read: scans is 513, out of range (0 to 512: the ring holds 512 scans of "
                                      "4 samples; wait_all takes them at once)")
        nothing = ring.read(500, timeout=0.6, wait_all=True)  # 2 s of scans: not there in 0.6 s
        assert nothing.volts.shape == (0, 4)
        first = ring.read(20, timeout=10.0, wait_all=True)
        assert first.first_scan == 0 and first.scans == 20  # the read that timed out took nothing
        held, expected = _counted(first)
        assert held == expected


def test_a_ring_read_after_an_overrun_is_dated_past_the_scans_lost(attach):
    sim, board = attach(ANALOG_64)
    sim.set_stream_source(counting=True)
    # The converter's own clock: 250000 scans/s lap a ring of 512 scans every 2 ms.
    with board.ai.ring(ring_bytes=4096, channels=(0, 3), range="+-10V", oversample=0) as ring:
        read, later = 0, ring.read(10, timeout=10.0, wait_all=True)
        deadline = time.monotonic() + 30
        while ring.lost == 0 and time.monotonic() < deadline:
            time.sleep(0.02)
            read, later = read + later.scans, ring.read(10, timeout=10.0, wait_all=True)
        assert ring.lost > 0 and ring.lost % 4 == 0  # whole scans: the reader skips to the next
        assert later.first_scan == read + ring.lost // 4
        held, expected = _counted(later)
        assert held == expected
        # More scans than the ring holds, without wait_all: taken as they come.
        assert ring.read(2000, timeout=10.0).scans == 2000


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
stream = board.ai.stream(buffer_bytes=4096, on_overflow="report")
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
