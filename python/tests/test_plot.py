import os
import subprocess
import sys

import numpy as np
import pytest

from korvo import plot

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
