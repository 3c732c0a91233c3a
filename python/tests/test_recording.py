import os
import subprocess
import sys

import numpy as np
import pytest

h5py = pytest.importorskip("h5py")

import korvo  # noqa: E402
import korvo.recording  # noqa: E402
from korvo.volts import counts_to_volts  # noqa: E402

ANALOG_64 = 0x8145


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
    with pytest.raises(korvo.KorvoError) as raised:
        sim.set_samples(0, [1.0, 2.0], 0.0)
    assert raised.value.code == 87
