import os
import subprocess
import sys

import numpy as np
import pytest

from korvo import plot
from korvo.capture import Capture, Gap

PACKAGE = os.path.join(os.path.dirname(__file__), "..")


def _write(path, header, rows):
    with open(path, "w") as f:
        f.write(",".join(header) + "\n")
        for row in rows:
            f.write(",".join("%g" % v for v in row) + "\n")


@pytest.mark.parametrize("header, time_axis", [
    (["time_s", "ch0", "ch1"], True),
    (["sample", "ch0", "ch1"], False),
    (["ch0", "ch1"], False),
])
def test_read_csv_finds_the_time_axis_and_the_channels(tmp_path, header, time_axis):
    path = tmp_path / "cap.csv"
    t = np.arange(5) / 1000.0
    rows = np.column_stack([t, np.sin(t), np.cos(t)]) if len(header) == 3 else np.column_stack([t, t])
    _write(path, header, rows)
    x, label, names, volts, is_time = plot.read_csv(str(path))
    assert is_time == time_axis
    assert names == ["ch0", "ch1"]
    assert volts.shape == (5, 2)
    assert np.allclose(volts[:, -1], rows[:, -1])


def test_module_draws_a_png_and_reports_bad_files(tmp_path):
    path = tmp_path / "cap.csv"
    t = np.arange(200) / 1000.0
    _write(path, ["time_s", "ch0", "ch1"], np.column_stack([t, np.sin(40 * t), 2 * np.cos(40 * t)]))
    # Drawing needs no library: a path that loads nothing proves it is never loaded.
    env = dict(os.environ, PYTHONPATH=PACKAGE, KORVO_LIBRARY=str(tmp_path / "no-library.so"))
    run = subprocess.run([sys.executable, "-m", "korvo.plot", str(path)], env=env,
                         capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    png = tmp_path / "cap.png"
    assert run.stdout.strip() == str(png)
    assert png.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"

    bad = tmp_path / "bad.csv"
    bad.write_text("time_s,ch0\n0,abc\n")
    run = subprocess.run([sys.executable, "-m", "korvo.plot", str(bad), "-o", str(tmp_path / "b.png")],
                         env=env, capture_output=True, text=True)
    assert run.returncode == 1 and "not numbers" in run.stderr
    run = subprocess.run([sys.executable, "-m", "korvo.plot", str(tmp_path / "none.csv")],
                         env=env, capture_output=True, text=True)
    assert run.returncode == 1 and "none.csv" in run.stderr


@pytest.mark.parametrize("rate", [None, 250.0])
def test_written_captures_read_back(tmp_path, rate):
    volts = np.column_stack([np.linspace(-1, 1, 50), np.full(50, 2.5)])
    path = plot.write_csv(str(tmp_path / "w.csv"), volts, [3, 4], scan_rate=rate)
    x, label, names, back, is_time = plot.read_csv(path)
    assert names == ["ch3", "ch4"] and is_time == bool(rate)
    assert np.allclose(back, volts, atol=1e-6)
    assert np.allclose(x, np.arange(50) / (rate or 1.0))


@pytest.mark.parametrize("asked", [None, 0.0])
def test_write_csv_takes_the_time_base_from_a_capture(tmp_path, asked):
    cap = Capture(np.column_stack([np.linspace(-1, 1, 50), np.full(50, 2.5)]), 250.0, [3, 4],
                        ["+-10V", "+-10V"], [1, 1], gaps=[Gap(10, 5, "queue full")])
    if asked is not None:
        with pytest.raises(ValueError, match="carries its own channels and rate"):
            plot.write_csv(str(tmp_path / "w.csv"), cap, scan_rate=asked)
        return
    x, _, names, volts, is_time = plot.read_csv(plot.write_csv(str(tmp_path / "w.csv"), cap))
    assert is_time and names == ["ch3", "ch4"] and np.allclose(volts, cap.volts, atol=1e-6)
    # Rows after the gap are at their place in the acquisition, 5 scans later.
    assert np.allclose(x, np.concatenate([np.arange(10), np.arange(15, 55)]) / 250.0)


# --- many channels, big captures, HDF5 ---------------------------------------------------------

def _lines(fig):
    """Per panel: its (label, colour, ydata) traces."""
    return [[(line.get_label(), line.get_color(), line.get_ydata()) for line in ax.get_lines()]
            for ax in fig.axes]


def test_many_channels_give_panels_of_distinct_colours_with_the_legend_beside_them(tmp_path):
    t = np.arange(400) / 1000.0
    volts = np.column_stack([np.sin(2 * np.pi * (k + 1) * t) + k for k in range(20)])
    path = plot.write_csv(str(tmp_path / "many.csv"), volts, list(range(20)), scan_rate=1000.0)
    fig = plot.figure(path)
    panels = _lines(fig)
    assert [[label for label, _, _ in p] for p in panels] == [
        ["ch%d" % c for c in range(0, 8)], ["ch%d" % c for c in range(8, 16)], ["ch%d" % c for c in range(16, 20)]]
    for p in panels:
        assert len({colour for _, colour, _ in p}) == len(p)
    assert fig.axes[0].get_title() == "many.csv, 20 channels at 1000 Hz"
    fig.canvas.draw()
    to_figure = fig.transFigure.inverted()
    for ax in fig.axes:
        axes_box = ax.get_window_extent().transformed(to_figure)
        legend_box = ax.get_legend().get_window_extent().transformed(to_figure)
        assert legend_box.x0 >= axes_box.x1, (legend_box, axes_box)
        assert legend_box.x1 <= 1.0 and legend_box.y0 >= 0.0 and legend_box.y1 <= 1.0
    # One time axis, shared: the x limits are the capture's.
    assert all(ax.get_xlim() == (0.0, 0.399) for ax in fig.axes)


@pytest.mark.parametrize("scans, chunk, expected", [
    (10007, 333, None),      # the scans unknown: buckets merge as they come
    (10007, 4096, 500),      # the estimate far too low
    (9999, 1, 9999),         # exact, one scan at a time
    (37, 5, 37),             # fewer scans than columns: one scan a bucket
])
def test_envelope_buckets_hold_the_min_and_max_of_their_scans(scans, chunk, expected):
    rng = np.random.default_rng(scans)
    values = rng.normal(size=(scans, 2))
    x = np.arange(scans, dtype=np.float64)
    env = plot.Envelope(64, expected)
    for first in range(0, scans, chunk):
        env.add(x[first:first + chunk], values[first:first + chunk])
    x0, x1, lo, hi = env.result()
    assert x0[0] == 0 and x1[-1] == scans - 1 and np.array_equal(x0[1:], x1[:-1] + 1)
    assert len(x0) <= 2 * 64 + 1 and np.all((x1 - x0 + 1)[:-1] == env.size)
    for b in range(len(x0)):
        scan = values[int(x0[b]):int(x1[b]) + 1]
        assert np.array_equal(lo[b], scan.min(axis=0)) and np.array_equal(hi[b], scan.max(axis=0))


def test_the_envelope_keeps_a_one_sample_spike(tmp_path):
    scans = 200000
    volts = np.column_stack([np.sin(np.arange(scans) / 500.0), np.full(scans, 0.5)])
    volts[123457, 0] = 7.25
    volts[54321, 1] = -3.5
    path = plot.write_csv(str(tmp_path / "spike.csv"), volts, [0, 1], scan_rate=10000.0)
    (ch0, ch1), = _lines(plot.figure(path, columns=500))
    for _, _, y in (ch0, ch1):
        assert len(y) <= 2 * 2 * 500
    assert ch0[2].max() == 7.25 and ch0[2].min() == pytest.approx(-1, abs=1e-5)
    assert ch1[2].min() == -3.5 and ch1[2].max() == 0.5


def test_a_big_file_is_read_in_bounded_memory(tmp_path, monkeypatch):
    import tracemalloc
    monkeypatch.setattr(plot, "BLOCK_BYTES", 1 << 19)
    # 12 MB of scans, written as one block of text repeated (time is not read for the envelope's
    # shape, but its first and last values must come through).
    row = "0.5,1.250000,-2.500000,0.125000,3.000000\n"
    block = row * 20000
    path = tmp_path / "big.csv"
    with open(path, "w") as f:
        f.write("time_s,ch0_V,ch1_V,ch2_V,ch3_V\n0,0,0,0,0\n")
        for _ in range(15):
            f.write(block)
        f.write("9.75,1.25,-2.5,0.125,8.5\n")
    size = os.path.getsize(path)
    assert size > 12e6
    capture = plot.open_capture(str(path))
    tracemalloc.start()
    try:
        x0, x1, lo, hi, bucket = plot.envelope(capture)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < size / 4, (peak, size)
    assert x0[0] == 0 and x1[-1] == 9.75
    assert hi.max(axis=0).tolist() == [1.25, 0, 0.125, 8.5]
    assert lo.min(axis=0).tolist() == [0, -2.5, 0, 0]


def _hdf5(path, counts, **attrs):
    h5py = pytest.importorskip("h5py")
    with h5py.File(path, "w") as f:
        f.create_dataset("counts", data=np.asarray(counts, dtype=np.uint16), chunks=True)
        for name, value in attrs.items():
            f.attrs[name] = value
    return str(path)


_SCALING = dict(channels=np.array([4, 5, 9]), ranges=np.array([b"+-10V", b"+-5V", b"0-10V"]),
                volts_per_count=np.array([20 / 65536, 10 / 65536, 10 / 65536]),
                volts_offset=np.array([-10.0, -5.0, 0.0]), scan_rate_hz=2500.0,
                board_name="SIM-8145", board_product_id=0x8145, board_serial=0x1234,
                start_time_utc="2024-05-01T12:00:00Z")


def test_hdf5_counts_are_scaled_by_the_files_attributes(tmp_path, monkeypatch):
    monkeypatch.setattr(plot, "BLOCK_SCANS", 700)  # several reads, across the buckets
    scans = 5000
    counts = np.empty((scans, 3), dtype=np.uint16)
    counts[:, 0] = 49152                              # 5 V on +-10 V (0 V with a wrong offset)
    counts[:, 1] = 16384 + np.arange(scans) % 7       # about -2.5 V on +-5 V
    counts[:, 2] = 13107                              # 2 V on 0-10 V
    counts[3333, 2] = 65535                           # a spike of one scan: 10 V - 1 count
    path = _hdf5(tmp_path / "rec.h5", counts, **_SCALING)
    fig = plot.figure(path, columns=100)
    (ch4, ch5, ch9), = _lines(fig)
    assert [ch4[0], ch5[0], ch9[0]] == ["ch4 (+-10V)", "ch5 (+-5V)", "ch9 (0-10V)"]
    assert set(ch4[2]) == {49152 * 20 / 65536 - 10}
    assert ch5[2].min() == 16384 * 10 / 65536 - 5 and ch5[2].max() == 16390 * 10 / 65536 - 5
    assert ch9[2].max() == 65535 * 10 / 65536 and ch9[2].min() == 13107 * 10 / 65536
    assert fig.axes[0].get_xlim() == (0.0, (scans - 1) / 2500.0)
    assert fig.axes[0].get_title() == "SIM-8145 serial 0x1234, 3 channels at 2500 Hz, 2024-05-01T12:00:00Z"
    assert fig.axes[0].get_xlabel() == "time (s)"


def test_hdf5_rows_after_a_gap_are_drawn_at_their_time(tmp_path):
    h5py = pytest.importorskip("h5py")
    counts = np.arange(10, dtype=np.uint16)[:, None] * np.ones((1, 3), dtype=np.uint16)
    path = _hdf5(tmp_path / "gaps.h5", counts, **dict(_SCALING, complete=0))
    gap = np.dtype([("scan", "<u8"), ("count", "<u8"), ("reason", h5py.string_dtype())])
    with h5py.File(path, "a") as f:  # 5 scans lost before row 3, 2 before row 7 (listed out of order)
        f.create_dataset("gaps", data=np.array([(7, 2, "queue full"), (3, 5, "queue full")], dtype=gap))
    fig = plot.figure(path)
    ax = fig.axes[0]
    assert ax.get_lines()[0].get_xdata().tolist() == [t / 2500.0 for t in [0, 1, 2, 8, 9, 10, 11, 14, 15, 16]]
    spans = sorted(tuple(np.round(p.get_xy()[[0, 2], 0] * 2500.0, 9)) for p in ax.patches)
    assert spans == [(2.5, 7.5), (11.5, 13.5)]
    assert ax.get_title().endswith(", 7 scans lost in 2 gaps, interrupted")


@pytest.mark.parametrize("change, message", [
    ({"volts_offset": None}, "no volts_offset attribute"),
    ({"volts_per_count": np.array([1.0, 2.0])}, "volts_per_count has 2 values for 3 channels"),
    (None, "bad.h5: not an HDF5 file HDF5 can open"),
])
def test_hdf5_files_that_cannot_be_scaled_are_refused(tmp_path, change, message):
    if change is None:
        path = str(tmp_path / "bad.h5")
        open(path, "w").write("time_s,ch0\n")
        pytest.importorskip("h5py")
    else:
        attrs = {k: v for k, v in dict(_SCALING, **change).items() if v is not None}
        path = _hdf5(tmp_path / "bad.h5", np.zeros((10, 3)), **attrs)
    with pytest.raises(ValueError, match=message):
        plot.figure(path)


def test_the_command_line_shows_progress_and_refuses_what_it_cannot_do(tmp_path):
    path = plot.write_csv(str(tmp_path / "p.csv"), np.zeros((50, 1)), [0], scan_rate=100.0)
    env = dict(os.environ, PYTHONPATH=PACKAGE)

    def run(*args):
        return subprocess.run([sys.executable, "-m", "korvo.plot"] + list(args), env=env,
                              capture_output=True, text=True)

    done = run(path, "--progress", "-o", str(tmp_path / "p.png"))
    assert done.returncode == 0 and done.stderr.endswith("korvo.plot: reading p.csv 100%\n"), done.stderr
    quiet = run(path, "-o", str(tmp_path / "q.png"))  # not a terminal, a small file
    assert quiet.returncode == 0 and quiet.stderr == ""
    assert run("--check").returncode == 0
    same = run(path, "-o", path)
    assert same.returncode == 1 and "would overwrite the capture" in same.stderr
    assert open(path).readline() == "time_s,ch0\n"
    for option, value in [("--rate", "0"), ("--columns", "5"), ("--per-panel", "x")]:
        refused = run(path, option, value)
        assert refused.returncode == 2 and option in refused.stderr, refused.stderr
