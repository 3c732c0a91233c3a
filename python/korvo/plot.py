"""Draws an acquisition's channels against time from its CSV file.

    python3 -m korvo.plot capture.csv [-o capture.png] [--rate HZ] [--title TEXT]

The CSV has a header row of column names and one row per scan. A first column named time, t,
seconds or time_s (or anything ending in "(s)") is the time axis in seconds; a first column named
sample, scan or index counts scans (divided by --rate when given). Every other column is a
channel in volts.
"""

import argparse
import csv
import os
import sys

import numpy as np

_TIME_NAMES = {"time", "t", "seconds", "time_s", "time[s]", "time(s)", "s"}
_INDEX_NAMES = {"sample", "samples", "scan", "index", "n"}


def read_csv(path):
    """(x values, x label, channel names, 2-D array of volts) from a capture's CSV file."""
    with open(path, newline="") as f:
        rows = [row for row in csv.reader(f) if row and not row[0].lstrip().startswith("#")]
    if not rows:
        raise ValueError("%s: no header row" % path)
    header = [name.strip() for name in rows[0]]
    try:
        data = np.array([[float(v) for v in row] for row in rows[1:]], dtype=np.float64)
    except ValueError as error:
        raise ValueError("%s: a row that is not numbers (%s)" % (path, error)) from None
    if data.size and data.shape[1] != len(header):
        raise ValueError("%s: rows of %d values under a header of %d names"
                         % (path, data.shape[1], len(header)))
    data = data.reshape(-1, len(header))
    first = header[0].lower().replace(" ", "")
    if first in _TIME_NAMES or first.endswith("(s)"):
        return data[:, 0], "time (s)", header[1:], data[:, 1:], True
    if first in _INDEX_NAMES:
        return data[:, 0], "scan", header[1:], data[:, 1:], False
    return np.arange(len(data), dtype=np.float64), "scan", header, data, False


def write_csv(path, volts, channels, scan_rate=None):
    """Writes scans in volts (shape (scans, channels)) as a capture CSV that plot_csv() reads: a
    time_s column when scan_rate is given, else a scan column, then one column per channel."""
    volts = np.asarray(volts, dtype=np.float64).reshape(len(volts), -1)
    index = np.arange(len(volts), dtype=np.float64)
    first = "time_s" if scan_rate else "scan"
    x = index / float(scan_rate) if scan_rate else index
    names = [c if isinstance(c, str) else "ch%d" % c for c in channels]
    with open(path, "w", newline="") as f:
        out = csv.writer(f)
        out.writerow([first] + names)
        for t, row in zip(x, volts):
            out.writerow([repr(float(t)) if scan_rate else int(t)] + ["%.6f" % v for v in row])
    return path


def plot_csv(path, out=None, rate=None, title=None):
    """Draws the file's channels into a PNG (beside the CSV unless `out` names one); returns the
    PNG's path."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    x, xlabel, names, volts, is_time = read_csv(path)
    if not is_time and rate:
        x, xlabel = x / float(rate), "time (s)"
    out = out or os.path.splitext(path)[0] + ".png"
    fig, ax = plt.subplots(figsize=(10, 5), dpi=100)
    for i, name in enumerate(names):
        ax.plot(x, volts[:, i], label=name, linewidth=1)
    ax.set_xlabel(xlabel)
    ax.set_ylabel("volts")
    ax.set_title(title or os.path.basename(path))
    ax.grid(True, alpha=0.3)
    if names:
        ax.legend(loc="upper right", fontsize="small", ncol=max(1, len(names) // 8))
    fig.tight_layout()
    fig.savefig(out)
    plt.close(fig)
    return out


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m korvo.plot",
                                     description="Draw the channels of a capture's CSV file against time.")
    parser.add_argument("csv", help="the capture: a header of channel names, one row per scan")
    parser.add_argument("-o", "--out", help="the PNG to write (default: the CSV's name with .png)")
    parser.add_argument("--rate", type=float, help="scans per second, when the file has no time column")
    parser.add_argument("--title", help="the plot's title (default: the file's name)")
    args = parser.parse_args(argv)
    try:
        out = plot_csv(args.csv, args.out, args.rate, args.title)
    except (OSError, ValueError) as error:
        print("korvo.plot: %s" % error, file=sys.stderr)
        return 1
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
