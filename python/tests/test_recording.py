import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

h5py = pytest.importorskip("h5py")

import korvo  # noqa: E402
import korvo.recording  # noqa: E402
from korvo.volts import counts_to_volts  # noqa: E402

ANALOG_64 = 0x8145
STEP = 20.0 / 65536


def _write(path, counts, channels, codes, rate, gaps=(), **attrs):
    """A recording in the layout `korvo adc acquire` writes."""
    with h5py.File(path, "w", libver="latest") as f:
        f.create_dataset("counts", data=np.asarray(counts, dtype=np.uint16), maxshape=(None, len(channels)),
                         chunks=True)
        gap_type = np.dtype([("scan", "<u8"), ("count", "<u8"), ("reason", h5py.string_dtype())])
        f.create_dataset("gaps", data=np.array(list(gaps), dtype=gap_type), maxshape=(None,), chunks=(64,))
        a = f.attrs
        a["format"], a["format_version"] = "korvo-recording", 1
        a["channels"] = np.array(channels, dtype=np.int32)
        a["range_codes"] = np.array(codes, dtype=np.uint8)
        a["ranges"] = [korvo.RANGE_NAMES[c] for c in codes]
        a["volts_offset"] = [counts_to_volts(0, c) for c in codes]
        a["volts_per_count"] = [counts_to_volts(1, c) - counts_to_volts(0, c) for c in codes]
        a["scan_rate_hz"], a["rate_requested_hz"] = float(rate), float(rate)
        for name, value in attrs.items():
            a[name] = value
    return path


def test_read_gives_counts_volts_gaps_and_times(tmp_path):
    # A bipolar and a unipolar channel, ends of the scale and the middle: a wrong offset, scale or
    # column order gives other volts.
    counts = [[0, 65535], [32768, 1], [65535, 32768]]
    path = _write(tmp_path / "r.h5", counts, [7, 3], [1, 0], 1000.0, gaps=[(2, 5, "the file was slow")],
                  complete=0, scans=3)
    rec = korvo.recording.read(path)
    assert rec.counts.dtype == np.uint16 and rec.counts.tolist() == counts
    assert rec.volts.tolist() == [[-10.0, 65535 * 10 / 65536], [0.0, 10 / 65536], [65535 * 20 / 65536 - 10, 5.0]]
    assert rec.channel_volts(3).tolist() == rec.volts[:, 1].tolist()
    assert rec.channel_volts().tolist() == rec.volts[:, 0].tolist()
    assert rec.channels == [7, 3] and rec.rate == 1000.0 and rec.attrs["ranges"] == ["+-10V", "0-10V"]
    assert rec.gaps == [korvo.recording.Gap(2, 5, "the file was slow")]
    assert rec.scan_index.tolist() == [0, 1, 7] and rec.times.tolist() == [0.0, 0.001, 0.007]
    assert rec.complete is False
    with pytest.raises(korvo.recording.RecordingError, match=r"channel 5 is not in the recording \(its channels: 7, 3\)"):
        rec.channel_volts(5)


@pytest.mark.parametrize("change, message", [
    ({"format": "other"}, "its format is 'other'"),
    ({"format_version": 2}, "format_version 2; this package reads version 1"),
])
def test_read_refuses_files_not_in_the_layout(tmp_path, change, message):
    path = _write(tmp_path / "r.h5", [[1]], [0], [0], 10.0, **change)
    with pytest.raises(korvo.recording.RecordingError, match=message):
        korvo.recording.read(path)


def test_read_refuses_a_file_that_is_not_hdf5(tmp_path):
    path = tmp_path / "r.h5"
    path.write_text("time_s,ch0_V\n0.0,1.0\n")
    with pytest.raises(korvo.recording.RecordingError, match="not an HDF5 file"):
        korvo.recording.read(path)


def test_read_opens_a_recording_cut_off_while_written(tmp_path):
    # The tool writes in SWMR mode; a writer that dies leaves the file marked as being written.
    path = _write(tmp_path / "r.h5", [[1, 2], [3, 4]], [0, 1], [0, 0], 10.0)
    script = ("import h5py, os, sys\n"
              "f = h5py.File(sys.argv[1], 'a', libver='latest')\n"
              "f.swmr_mode = True\n"
              "c = f['counts']; c.resize((3, 2)); c[2] = [5, 6]; f.flush()\n"
              "os._exit(0)\n")
    subprocess.run([sys.executable, "-c", script, str(path)], check=True)
    with pytest.raises(OSError):
        h5py.File(path, "r")
    rec = korvo.recording.read(path)
    assert rec.counts.tolist() == [[1, 2], [3, 4], [5, 6]] and rec.complete is None


def test_play_recording_drives_a_simulated_input(attach, tmp_path):
    sim, board = attach(ANALOG_64)
    # Two seconds a sample: the scan right after the call sees the first.
    path = _write(tmp_path / "r.h5", [[8192, 49152, 20480], [0, 0, 0]], [0, 1, 2], [0, 0, 0], 0.5)
    sim.play_recording(5, path, recorded_channel=2)
    sim.play_recording(6, korvo.recording.read(path))
    board.ai.set_range("0-10V")
    board.ai.set_channels(5, 6)
    assert board.ai.scan_volts() == pytest.approx([3.125, 1.25], abs=10 / 65536)


def test_set_samples_refuses_a_rate_that_is_not_positive(attach):
    sim, _ = attach(ANALOG_64)
    with pytest.raises(ValueError, match="rate is 0.0"):
        sim.set_samples(0, [1.0, 2.0], 0.0)


# --- recordings written by the package ----------------------------------------------------------

TOOL = os.path.join(os.path.dirname(os.environ.get("KORVO_LIBRARY", "")), "tools", "korvo", "korvo")
TOOL_SERIAL = 0x53494D0000000001  # the serial number of the tool's first simulated board
PACKAGE = os.path.dirname(os.path.dirname(korvo.__file__))


def _layout(path):
    """Every attribute of the root (value, type and shape) and every dataset's type and shape."""
    with h5py.File(path, "r") as f:
        attrs = {name: (f.attrs[name], f.attrs.get_id(name).dtype, f.attrs.get_id(name).shape) for name in f.attrs}
        data = {name: (d.dtype, d.shape, d.maxshape, d.chunks) for name, d in f.items()}
        counts = f["counts"][...]
    return attrs, data, counts


@pytest.mark.skipif(not os.access(TOOL, os.X_OK), reason="the tool is not built beside the library")
def test_record_writes_the_tools_layout_attribute_for_attribute(tmp_path):
    tool_file, our_file = str(tmp_path / "tool.h5"), str(tmp_path / "python.h5")
    done = subprocess.run([TOOL, "--sim", "0x8145", "--sim-input", "1=-2.5", "adc", "acquire", "--channels", "1-4",
                           "--range", "+-5V", "--rate", "250", "--samples", "100", "--out", tool_file],
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    with korvo.sim.attach(ANALOG_64, serial_number=TOOL_SERIAL) as sim, \
            korvo.Board(serial_number=TOOL_SERIAL) as board:
        sim.set_input(1, -2.5)
        recorded = board.record(our_file, seconds=0.4, channels=(1, 4), range="+-5V", rate=250)
    assert recorded == korvo.recording.Recorded(our_file, 100, 250.0, True, False, 0, 0)
    theirs, ours = _layout(tool_file), _layout(our_file)
    assert ours[1] == theirs[1]  # /counts and /gaps alike
    assert np.array_equal(ours[2], theirs[2]) and ours[2][0].tolist() == [16384, 32768, 32768, 32768]
    assert set(ours[0]) == set(theirs[0])
    for name, (value, dtype, shape) in theirs[0].items():
        mine = ours[0][name]
        assert (mine[1], mine[2]) == (dtype, shape), name
        if name.startswith("start_time"):
            continue  # when, and the clock's text
        assert np.array_equal(np.asarray(mine[0]), np.asarray(value)), name
    assert ours[0]["start_time_utc"][0].endswith("Z") and len(ours[0]["start_time_utc"][0]) == 27


def test_a_recording_loads_back_with_its_time_base_and_the_tool_reads_it(attach, tmp_path):
    sim, board = attach(ANALOG_64)
    sim.set_signal(0, "sine", hz=37.0, amplitude=4.0)
    sim.set_input(1, 1.25)
    path = str(tmp_path / "r.h5")
    board.record(path, seconds=1, channels=(0, 1), range="+-10V", rate=2000)
    cap = korvo.load(path)
    assert isinstance(cap, korvo.Capture) and cap.complete is True and cap.gaps == []
    assert cap.volts.shape == (2000, 2) and cap.rate == 2000.0 and cap.channels == [0, 1]
    assert np.array_equal(cap.times, np.arange(2000) / 2000.0)
    spectrum = np.abs(np.fft.rfft(cap.channel(0) - cap.channel(0).mean()))
    assert np.fft.rfftfreq(2000, 1 / cap.rate)[np.argmax(spectrum)] == 37.0
    assert np.allclose(cap.channel(1), 1.25, atol=STEP)
    assert abs((cap.start_time - board.ai.acquire(1).start_time).total_seconds()) < 30
    if os.access(TOOL, os.X_OK):
        read = subprocess.run([TOOL, "--sim", "0x8145", "--sim-input", "3=%s:1" % path, "adc", "read-volts", "3",
                               "--range", "+-10V"], capture_output=True, text=True, timeout=60)
        assert read.returncode == 0 and read.stdout.split() == ["ch3", "+1.250000", "V"], read.stderr


def test_a_recording_that_falls_behind_records_the_gaps_exactly(attach, tmp_path, monkeypatch):
    # Counting samples: row r holds samples 4 i to 4 i + 3 of the acquisition, i its scan index.
    sim, board = attach(ANALOG_64)
    sim.set_stream_source(counting=True)
    write = korvo.recording.Writer.write
    stalled = []

    def slow(self, counts):
        if not stalled:
            stalled.append(True)
            time.sleep(0.5)  # the file stalls: the stream goes on
        write(self, counts)
    monkeypatch.setattr(korvo.recording.Writer, "write", slow)
    path = str(tmp_path / "g.h5")
    recorded = board.record(path, seconds=1.5, channels=(0, 3), range="0-10V", rate=1000, queue_seconds=0.05)
    cap = korvo.load(path)
    assert recorded.gaps >= 1 and recorded.scans_lost > 0 and not recorded.complete
    assert len(cap.gaps) == recorded.gaps and cap.scans_lost == recorded.scans_lost
    assert cap.gaps[0].reason == "the file was written slower than the board sent"
    assert cap.complete is False and cap.scans + cap.scans_lost == 1500
    index = cap.scan_index.astype(np.int64)
    assert np.array_equal(cap.counts, (4 * index[:, None] + np.arange(4)) % 65536)


@pytest.mark.parametrize("seconds, rate, scans", [
    (1.1, 100.0, 110),      # 110.00000000000001: a rounding error above 110
    (0.07, 100.0, 7),       # 7.000000000000001
    (2.3, 100.0, 230),      # 229.99999999999997
    (0.0025, 1000.0, 3),    # 2.5: the scan under way is recorded whole
    (0.0012, 1000.0, 2),    # 1.2
    (1e-6, 1000.0, 1),      # at least one scan
    (1.0, 1e7 / 8333 / 4, 301),  # 300.012 at the rate the counters make
])
def test_the_length_of_a_recording_in_scans(seconds, rate, scans):
    assert korvo.recording.scans_of(seconds, rate) == scans


def test_a_recording_says_the_rate_made_and_the_rate_asked(attach, tmp_path):
    # 1200 conversions/s asked (4 channels at 300 scans/s): the counters divide 10 MHz by 8333.
    sim, board = attach(ANALOG_64)
    path = str(tmp_path / "r.h5")
    made = 1e7 / 8333 / 4
    recorded = board.record(path, seconds=0.1, channels=(0, 3), range="+-5V", rate=300)
    assert recorded == korvo.recording.Recorded(path, 31, made, True, False, 0, 0)
    attrs = korvo.recording.read(path).attrs
    assert (attrs["scan_rate_hz"], attrs["rate_requested_hz"], attrs["scans"]) == (made, 300.0, 31)
    assert attrs["ranges"] == ["+-5V"] * 4 and attrs["range_codes"].tolist() == [3] * 4
    assert attrs["volts_per_count"].tolist() == [10 / 65536] * 4 and attrs["volts_offset"].tolist() == [-5.0] * 4


_RECORD = """
import signal, sys, korvo, korvo.sim
# Ctrl-C as in a terminal, also when the tests run as a background job, which starts with it ignored.
signal.signal(signal.SIGINT, signal.default_int_handler)
sim = korvo.sim.attach(0x8145, serial_number=0x7777)
with korvo.Board(serial_number=0x7777) as board:
    print(board.record(sys.argv[1], seconds=float(sys.argv[2]) or None, channels=(0, 1), rate=500))
"""


@pytest.mark.parametrize("seconds, kill, complete", [
    (0, signal.SIGINT, True),      # no length: Ctrl-C is the normal end
    (60, signal.SIGINT, False),    # ended before its length
    (60, signal.SIGKILL, None),    # cut off: what was flushed is there
])
def test_ctrl_c_ends_a_recording_cleanly_and_a_cut_off_one_keeps_what_was_written(tmp_path, seconds, kill, complete):
    path = str(tmp_path / "c.h5")
    env = dict(os.environ, PYTHONPATH=PACKAGE)
    child = subprocess.Popen([sys.executable, "-c", _RECORD, path, str(seconds)], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 60
    rows = 0
    while rows < 300 and time.monotonic() < deadline and child.poll() is None:
        time.sleep(0.05)
        try:
            with h5py.File(path, "r", swmr=True) as f:
                rows = f["counts"].shape[0]
        except (OSError, KeyError):
            pass  # not there yet, or not yet in its SWMR phase
    child.send_signal(kill)
    out, err = child.communicate(timeout=60)
    cap = korvo.load(path)
    assert cap.complete is complete and cap.scans >= rows >= 300
    assert np.array_equal(cap.times, np.arange(cap.scans) / 500.0)
    if kill == signal.SIGINT:
        assert child.returncode == 0, err
        assert "complete=%s, interrupted=%s" % (complete, not complete) in out
