#!/usr/bin/env python3
"""Mutation check: put one plausible fault at a time into a scratch copy of the tree and see
whether the suites that cover it notice.

Each mutation (tests/mutations/*.toml) names a file, a text that occurs exactly once in it, the
text that replaces it, what covers it and why it is a fault a developer could make:

    [[mutation]]
    id = "dio-clear-as-xor"
    file = "src/dio/DioReadWrite.cpp"
    find = "static_cast<uint8_t>(byte & ~bit)"
    replace = "static_cast<uint8_t>(byte ^ bit)"
    suites = ["dio"]                # C++ suites: tests/<name>/ built as korvo_tests_<name>
    # ctest = "^Cli\\."             # or a ctest -R regex (the whole tree is then built)
    # command = "python3 -m pytest -x -q python/tests"  # or a shell command, run in the copy
    reason = "a clear that toggles: clearing a clear line sets it"

A mutation may give any of suites, ctest and command; it is caught when one of them fails (a
test failure, a crash or a time-out). The copy is made once per worker under --scratch (the working
tree without build directories and .git, so uncommitted test changes count) and kept
between runs; a worker reuses one build directory, so after the first build each mutation costs
the recompile of one file and the relinks. The working tree itself is never written.

Before the mutations run, the suites they name are run on the unmutated copy: a suite that
fails there would "catch" everything, so the run stops.

    scripts/mutate.py                   every mutation, one worker
    scripts/mutate.py --list            the mutations: id, file, what covers them
    scripts/mutate.py dio-clear-as-xor  one (or several) by id
    scripts/mutate.py --jobs 3          three workers, each with its own copy and build
    scripts/mutate.py --all-suites ID   run every C++ suite (which of them catch it?)

Exit status: 0 when every mutation was caught, 1 when one was not, 2 when a mutation could not
be applied or built, or the unmutated suites fail. Not part of CI: run it by hand after changing
the tests or the library (docs/MUTATION.md).
"""
from __future__ import annotations

import argparse
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import tomllib
from dataclasses import dataclass, field
from pathlib import Path

SOURCE = Path(__file__).resolve().parent.parent
LISTS = SOURCE / "tests" / "mutations"


@dataclass
class Mutation:
    id: str
    file: str
    find: str
    replace: str
    reason: str
    suites: list[str] = field(default_factory=list)
    ctest: str = ""
    command: str = ""
    origin: str = ""


@dataclass
class Outcome:
    mutation: Mutation
    status: str  # "caught", "not caught", "refused", "build failed"
    detail: str = ""
    seconds: float = 0.0


def load_mutations(paths: list[Path]) -> list[Mutation]:
    mutations: list[Mutation] = []
    seen: set[str] = set()
    for path in paths:
        with open(path, "rb") as f:
            data = tomllib.load(f)
        for entry in data.get("mutation", []):
            unknown = set(entry) - {"id", "file", "find", "replace", "reason", "suites", "ctest", "command"}
            if unknown:
                sys.exit(f"{path}: mutation {entry.get('id', '?')}: unknown keys {sorted(unknown)}")
            try:
                m = Mutation(origin=path.name, **entry)
            except TypeError as e:
                sys.exit(f"{path}: mutation {entry.get('id', '?')}: {e}")
            if m.id in seen:
                sys.exit(f"{path}: mutation id {m.id} given twice")
            if not (m.suites or m.ctest or m.command):
                sys.exit(f"{path}: mutation {m.id} names nothing that covers it (suites, ctest or command)")
            if m.find == m.replace:
                sys.exit(f"{path}: mutation {m.id} replaces its text by itself")
            seen.add(m.id)
            mutations.append(m)
    return mutations


def run(cmd: list[str] | str, cwd: Path, timeout: float | None = None, env: dict | None = None,
        shell: bool = False) -> tuple[int | None, str]:
    """Runs a command; (exit status or None on a time-out, combined output)."""
    try:
        p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           errors="replace", timeout=timeout, env=env, shell=shell,
                           start_new_session=True)
        return p.returncode, p.stdout
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        return None, out


class Worker:
    """One scratch copy of the tree with its build directory."""

    def __init__(self, root: Path, args: argparse.Namespace):
        self.root = root
        self.tree = root / "tree"
        self.build = root / "build"
        self.args = args
        self.marker = root / "mutating"  # the file a mutation is applied to, while it is

    def log(self, text: str) -> None:
        if self.args.verbose:
            print(f"[{self.root.name}] {text}", flush=True)

    def sync(self) -> None:
        """Makes the copy the working tree's. A file is copied when its size or time in the tree
        differs from what the manifest says was copied last, and the copy is dated now, so that
        the build recompiles what depends on it; files gone from the tree are deleted. A file
        that a stopped run left mutated (the marker names it) is copied again."""
        self.tree.mkdir(parents=True, exist_ok=True)
        manifest_path = self.root / "manifest.json"
        try:
            manifest = json.loads(manifest_path.read_text())
        except (FileNotFoundError, ValueError):
            manifest = {}
        if self.marker.exists():
            manifest.pop(self.marker.read_text().strip(), None)
            self.marker.unlink()
        now = time.time()
        wanted: set[str] = set()
        copied: dict[str, list[int]] = {}
        for top, dirs, files in os.walk(SOURCE):
            rel = Path(top).relative_to(SOURCE)
            dirs[:] = [d for d in dirs if not excluded(rel / d, True)]
            wanted.update(str(rel / d) for d in dirs)
            for name in files:
                r = rel / name
                if excluded(r, False):
                    continue
                key = str(r)
                wanted.add(key)
                src, dst = SOURCE / r, self.tree / r
                st = src.lstat()
                stamp = [st.st_size, st.st_mtime_ns]
                copied[key] = stamp
                if manifest.get(key) == stamp and (dst.exists() or dst.is_symlink()):
                    continue
                dst.parent.mkdir(parents=True, exist_ok=True)
                if dst.exists() or dst.is_symlink():
                    dst.unlink()
                if src.is_symlink():
                    os.symlink(os.readlink(src), dst)
                else:
                    shutil.copy2(src, dst)
                    os.utime(dst, (now, now))
        for top, dirs, files in os.walk(self.tree, topdown=False):
            rel = Path(top).relative_to(self.tree)
            for name in files + dirs:
                key = str(rel / name)
                if key in wanted:
                    continue
                target = self.tree / key
                if target.is_dir() and not target.is_symlink():
                    shutil.rmtree(target)
                else:
                    target.unlink()
        manifest_path.write_text(json.dumps(copied))

    def configure(self) -> None:
        if (self.build / "build.ninja").exists():
            return
        cmd = ["cmake", "-S", str(self.tree), "-B", str(self.build), "-G", "Ninja",
               "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DKORVO_WERROR=ON", "-DKORVO_BUILD_BENCH=OFF"]
        cmd += self.args.cmake_arg
        status, out = run(cmd, self.tree)
        if status != 0:
            raise RuntimeError(f"configure failed:\n{out}")

    def targets(self, m: Mutation) -> list[str]:
        if m.ctest or m.command:
            return []  # the whole tree
        return [f"korvo_tests_{s}" for s in self.suites(m)]

    def suites(self, m: Mutation) -> list[str]:
        return all_suites(self.tree) if self.args.all_suites else m.suites

    def compile(self, targets: list[str]) -> tuple[bool, str]:
        cmd = ["ninja", "-C", str(self.build)]
        if self.args.build_jobs:
            cmd += ["-j", str(self.args.build_jobs)]
        status, out = run(cmd + targets, self.tree)
        return status == 0, out

    def check(self, m: Mutation) -> tuple[bool, str]:
        """Runs what covers `m`; (something failed, what failed first)."""
        env = dict(os.environ, KORVO_BUILD=str(self.build), KORVO_SOURCE=str(self.tree))
        for suite in (self.suites(m) if (m.suites or self.args.all_suites) else []):
            exe = self.build / "tests" / f"korvo_tests_{suite}"
            status, out = run([str(exe), "--gtest_brief=1"], self.build / "tests",
                              timeout=self.args.timeout, env=env)
            if status is None:
                return True, f"{suite}: timed out after {self.args.timeout:.0f} s{running_test(out)}"
            if status != 0:
                failed = re.findall(r"^\[  FAILED  \] (\S+)", out, re.M)
                if failed:
                    return True, f"{suite}: {failed[0]}" + (f" (+{len(set(failed)) - 1} more)" if len(set(failed)) > 1 else "")
                how = f"signal {-status}" if status < 0 else f"exit {status}"
                return True, f"{suite}: {how}{running_test(out)}"
        if m.ctest:
            cmd = ["ctest", "--test-dir", str(self.build), "-R", m.ctest, "--no-tests=error",
                   "-j", str(self.args.test_jobs)]
            status, out = run(cmd, self.build, timeout=self.args.timeout * 4, env=env)
            if status is None:
                return True, f"ctest -R {m.ctest}: timed out"
            if status != 0:
                failed = re.findall(r"^\s*\d+ - (\S+) \(", out, re.M)
                return True, f"ctest: {failed[0] if failed else 'failed'}"
        if m.command:
            status, out = run(m.command, self.tree, timeout=self.args.timeout * 4, env=env, shell=True)
            if status is None:
                return True, f"{m.command}: timed out"
            if status != 0:
                tail = [line for line in out.splitlines() if line.strip()][-1:] or ["exit status %d" % status]
                return True, f"command: {tail[0][:160]}"
        return False, ""

    def baseline(self, mutations: list[Mutation]) -> None:
        targets = sorted({t for m in mutations for t in self.targets(m)})
        whole = any(not self.targets(m) for m in mutations)
        ok, out = self.compile([] if whole else targets)
        if not ok:
            raise RuntimeError(f"the unmutated copy does not build:\n{out[-4000:]}")
        covered: dict[tuple, Mutation] = {}
        for m in mutations:
            key = (tuple(self.suites(m)), m.ctest, m.command)
            covered.setdefault(key, m)
        failures = []
        for m in covered.values():
            failed, detail = self.check(m)
            if failed:
                failures.append(detail)
        if failures:
            raise RuntimeError("the unmutated suites fail:\n  " + "\n  ".join(sorted(set(failures))))

    def apply(self, m: Mutation) -> Outcome:
        start = time.monotonic()
        path = self.tree / m.file
        if not path.exists():
            return Outcome(m, "refused", f"{m.file} does not exist")
        original = path.read_bytes()
        text = original.decode()
        count = text.count(m.find)
        if count != 1:
            return Outcome(m, "refused", f"the text occurs {count} times in {m.file}")
        self.marker.write_text(m.file)
        try:
            path.write_text(text.replace(m.find, m.replace), encoding="utf-8")
            ok, out = self.compile(self.targets(m))
            if not ok:
                errors = [line.strip() for line in out.splitlines() if "error:" in line][:2]
                return Outcome(m, "build failed", " | ".join(errors)[:300], time.monotonic() - start)
            failed, detail = self.check(m)
            return Outcome(m, "caught" if failed else "not caught", detail, time.monotonic() - start)
        finally:
            # Back to the original, dated now, so that the next build recompiles it.
            path.write_bytes(original)
            now = time.time()
            os.utime(path, (now, now))
            self.marker.unlink()


def excluded(rel: Path, is_dir: bool) -> bool:
    """What the copy leaves out: build directories, the repository, caches."""
    first = rel.parts[0]
    if first.startswith("build") or first in (".git", ".cache", "compile_commands.json"):
        return True
    return is_dir and rel.name in ("__pycache__", ".pytest_cache", ".mypy_cache")


def running_test(out: str) -> str:
    started = re.findall(r"^\[ RUN      \] (\S+)", out, re.M)
    return f" in {started[-1]}" if started else ""


def all_suites(tree: Path) -> list[str]:
    found = []
    for d in sorted((tree / "tests").iterdir()):
        if d.is_dir() and d.name != "support" and any(d.glob("*.cpp")):
            if d.name.startswith("libusb") or d.name == "windows":
                continue  # back-end suites: built only where their back end is
            found.append(d.name)
    return found


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog="Details: docs/MUTATION.md")
    parser.add_argument("ids", nargs="*", help="mutations to run (default: all)")
    parser.add_argument("--list", action="store_true", help="list the mutations and exit")
    parser.add_argument("--file", action="append", type=Path, default=[],
                        help="a mutation list (default: every tests/mutations/*.toml)")
    parser.add_argument("--jobs", "-j", type=int, default=1, help="mutations run at once (one copy each)")
    parser.add_argument("--build-jobs", type=int, default=0, help="ninja -j (default: ninja's own)")
    parser.add_argument("--test-jobs", type=int, default=4, help="ctest -j for ctest mutations")
    parser.add_argument("--timeout", type=float, default=300, help="seconds one suite may take")
    parser.add_argument("--scratch", type=Path,
                        default=Path(tempfile.gettempdir()) / f"korvo-mutate-{os.getuid()}",
                        help="where the copies and their builds live (kept between runs)")
    parser.add_argument("--cmake-arg", action="append", default=[], help="an extra configure argument")
    parser.add_argument("--all-suites", action="store_true", help="run every C++ suite for each mutation")
    parser.add_argument("--no-baseline", action="store_true", help="skip the run of the unmutated suites")
    parser.add_argument("--verbose", "-v", action="store_true")
    args = parser.parse_args()

    lists = args.file or sorted(LISTS.glob("*.toml"))
    mutations = load_mutations(lists)
    if args.ids:
        known = {m.id: m for m in mutations}
        missing = [i for i in args.ids if i not in known]
        if missing:
            print(f"unknown mutation ids: {' '.join(missing)}", file=sys.stderr)
            return 2
        mutations = [known[i] for i in args.ids]
    if args.list:
        for m in mutations:
            covers = ", ".join(filter(None, [" ".join(m.suites), m.ctest and f"ctest -R {m.ctest}",
                                             m.command and f"$ {m.command}"]))
            print(f"{m.id:34} {m.file:42} {covers}\n{'':34} {m.reason}")
        print(f"{len(mutations)} mutations")
        return 0
    for tool in ("cmake", "ninja"):
        if shutil.which(tool) is None:
            print(f"{tool} is needed", file=sys.stderr)
            return 2

    jobs = max(1, min(args.jobs, len(mutations)))
    workers = [Worker(args.scratch / f"w{i}", args) for i in range(jobs)]
    print(f"{len(mutations)} mutations, {jobs} worker(s) in {args.scratch}", flush=True)

    def prepare(w: Worker) -> None:
        w.sync()
        w.configure()
        if not args.no_baseline:
            w.baseline(mutations)

    errors: list[str] = []
    threads = [threading.Thread(target=lambda w=w: _capture(errors, prepare, w)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        print(errors[0], file=sys.stderr)
        return 2

    pending: queue.Queue[Mutation] = queue.Queue()
    for m in mutations:
        pending.put(m)
    outcomes: list[Outcome] = []
    lock = threading.Lock()
    width = max(len(m.id) for m in mutations)

    def work(w: Worker) -> None:
        while True:
            try:
                m = pending.get_nowait()
            except queue.Empty:
                return
            o = w.apply(m)
            with lock:
                outcomes.append(o)
                label = {"caught": "caught", "not caught": "NOT CAUGHT", "refused": "REFUSED",
                         "build failed": "BUILD FAILED"}[o.status]
                print(f"{label:12} {m.id:{width}}  {o.detail or m.file + ': ' + m.reason}"
                      f"  [{o.seconds:.0f} s]", flush=True)

    threads = [threading.Thread(target=work, args=(w,)) for w in workers]
    for t in threads:
        t.start()
    for t in threads:
        t.join()

    counts = {s: sum(o.status == s for o in outcomes) for s in ("caught", "not caught", "refused", "build failed")}
    print(f"\n{counts['caught']} of {len(outcomes)} caught, {counts['not caught']} not caught"
          + (f", {counts['refused']} refused" if counts["refused"] else "")
          + (f", {counts['build failed']} did not build" if counts["build failed"] else ""))
    missed = [o.mutation.id for o in outcomes if o.status == "not caught"]
    if missed:
        print("not caught: " + " ".join(missed))
    if counts["refused"] or counts["build failed"]:
        return 2
    return 1 if missed else 0


def _capture(errors: list[str], fn, *a) -> None:
    try:
        fn(*a)
    except Exception as e:  # reported once, after every worker has stopped
        errors.append(str(e))


if __name__ == "__main__":
    sys.exit(main())
