"""The README's Python section, run as it stands: the frequency it captures, plots and records is
the simulated one (a time base computed by hand once plotted a 5 Hz sine as 10 Hz)."""

import os
import re
import shlex
import subprocess
import sys

import numpy as np

import korvo
import korvo.plot

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
PACKAGE = os.path.dirname(os.path.dirname(korvo.__file__))


def _example():
    """(the Python program of the section, the shell lines after it), indentation removed."""
    text = open(README, encoding="utf-8").read()
    section = text[text.index("### Python\n"):]
    section = section[: section.index("\n### ", 1)]
    block = "\n".join(line[4:] for line in section.splitlines() if line.startswith("    "))
    program = re.search(r"<<'PY'\n(.*?)\nPY\n", block, re.S)
    assert program, "the section has no python3 - <<'PY' ... PY program"
    after = [line for line in block[program.end():].splitlines() if line.strip()]
    return program.group(1), after


def _frequency(times, volts):
    """The strongest frequency of a sampled signal (FFT; resolution 1 / its length in s)."""
    spectrum = np.abs(np.fft.rfft(volts - volts.mean()))
    return np.fft.rfftfreq(len(volts), times[1] - times[0])[np.argmax(spectrum)]


def _plotted(fig):
    """(x, y) of the first trace of a figure, as drawn."""
    line = fig.axes[0].get_lines()[0]
    return np.asarray(line.get_xdata()), np.asarray(line.get_ydata())


def test_the_readme_example_captures_plots_and_records_the_simulated_frequency(tmp_path, monkeypatch):
    program, commands = _example()
    hz = float(re.search(r'set_signal\(0, "sine", hz=([0-9.]+)', program).group(1))
    drawn = []
    plot = korvo.plot.plot

    def plot_and_keep(capture, out=None, *args, **kwargs):
        drawn.append((capture, korvo.plot.figure(capture)))
        return plot(capture, out, *args, **kwargs)
    monkeypatch.setattr(korvo.plot, "plot", plot_and_keep)
    monkeypatch.chdir(tmp_path)
    try:
        exec(compile(program, "README.md", "exec"), {})
    finally:
        korvo.sim.detach_all()
    (capture, fig), = drawn
    assert capture.rate == 1000.0
    assert _frequency(capture.times, capture.channel(0)) == hz
    assert _frequency(*_plotted(fig)) == hz
    assert (tmp_path / "cap.png").read_bytes()[:4] == b"\x89PNG"
    recording = korvo.load("rec.h5")
    assert recording.complete and _frequency(recording.times, recording.channel(0)) == hz

    # The shell lines after the program, with this interpreter for python3.
    env = dict(os.environ, PYTHONPATH=PACKAGE)
    for command in commands:
        words = shlex.split(command, comments=True)
        assert words[0] == "python3"
        done = subprocess.run([sys.executable] + words[1:], env=env, capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
    assert _frequency(*_plotted(korvo.plot.figure("rec.h5"))) == hz
    assert (tmp_path / "rec.png").read_bytes()[:4] == b"\x89PNG"
