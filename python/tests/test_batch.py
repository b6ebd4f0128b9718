# SPDX-License-Identifier: MIT
"""``bifax batch`` on real Dask processes: whole folders converted with every
good page kept, damaged files reported, and faults injected into the run (a
worker killed mid-file, the client interrupted or killed, a file that kills
every worker it lands on) that must cost time only, never a page or a
half-written file under a final name."""
from __future__ import annotations

import csv
import errno
import hashlib
import io
import json
import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path
from typing import Callable, Iterator, Optional

import numpy as np
import pytest
from PIL import Image

distributed = pytest.importorskip("distributed")
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

import bifax  # noqa: E402
import bifax.tiff  # noqa: E402
from bifax import _batch_work as work  # noqa: E402
from bifax import batch, convert  # noqa: E402
from conftest import make_image  # noqa: E402

PACKAGE_ROOT = os.path.dirname(os.path.dirname(bifax.__file__))
DAMAGED = ("damaged/cut.tif", "damaged/noise.png", "damaged/cut.bie")
REPLACE, OVERWRITE = "could replace an input file", "could overwrite that of"  # reasons of refusal
WAIT = 120.0  # seconds any one process may take before a test gives up on it


# --- the archive ------------------------------------------------------------


def _image(page: np.ndarray) -> Image.Image:
    return Image.fromarray(np.where(page, 0, 255).astype(np.uint8)).convert("1")


def _g4_tiff(pages: list[np.ndarray]) -> bytes:
    images = [_image(page) for page in pages]
    buffer = io.BytesIO()
    images[0].save(buffer, "TIFF", compression="group4", save_all=True, append_images=images[1:])
    return buffer.getvalue()


def build_archive(root: Path, *, copies: int = 1, damaged: bool = True,
                  extra: tuple[str, ...] = ()) -> dict[str, list[np.ndarray]]:
    """Writes a folder of inputs in every readable kind and returns the
    pages each good one holds (by path relative to ``root``), computed from
    the generator rather than read back. Sizes differ from page to page so
    that a page in the wrong place shows. ``extra`` names more one-page PNG
    inputs."""
    expected: dict[str, list[np.ndarray]] = {}

    def page(seed: int, kind: str = "text") -> np.ndarray:
        return make_image(kind, 40 + 7 * seed % 90, 30 + 5 * seed % 60, seed)

    def put(relative: str, data: bytes) -> Path:
        path = root / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        return path

    for copy in range(copies):
        folder = f"set{copy}"
        seed = 10 * copy
        one = page(seed + 1)
        _image(one).save(put(f"{folder}/letter.png", b""))
        expected[f"{folder}/letter.png"] = [one]
        two = page(seed + 2, "random")
        _image(two).save(put(f"{folder}/sub/scan.pbm", b""))
        expected[f"{folder}/sub/scan.pbm"] = [two]
        three = page(seed + 3)
        put(f"{folder}/stream.bie", bifax.encode(three))
        expected[f"{folder}/stream.bie"] = [three]
        fax = [page(seed + 4), page(seed + 5, "white"), page(seed + 6)]
        put(f"{folder}/fax.tif", _g4_tiff(fax))
        expected[f"{folder}/fax.tif"] = fax
        jbig = [page(seed + 7), page(seed + 8, "black")]
        bifax.tiff.write(root / folder / "jbig.tif", jbig)
        expected[f"{folder}/jbig.tif"] = jbig
        grey = np.add.outer(np.arange(37) * 5, np.arange(53) * 3).astype(np.uint8)
        Image.fromarray(grey, "L").save(put(f"{folder}/grey.png", b""))
        expected[f"{folder}/grey.png"] = [grey < 128]
    for number, relative in enumerate(extra):
        one = page(100 + number)
        _image(one).save(put(relative, b""))
        expected[relative] = [one]
    put("notes.txt", b"not a page\n")
    put(".hidden.png", b"never looked at")
    if damaged:
        put(DAMAGED[0], _g4_tiff([page(90)])[:100])
        put(DAMAGED[1], np.random.default_rng(5).bytes(700))
        put(DAMAGED[2], bifax.encode(page(91))[:40])
    return expected


def expected_outputs(expected: dict[str, list[np.ndarray]], fmt: str) -> dict[str, list[np.ndarray]]:
    """The output files a run must leave, by path relative to the output
    folder, with the pages each holds."""
    outputs: dict[str, list[np.ndarray]] = {}
    for relative, pages in expected.items():
        stem = os.path.splitext(relative)[0]
        for path, held in zip(work.output_paths(stem, fmt, len(pages)),
                              [pages] if len(pages) == 1 or fmt not in convert.SINGLE_PAGE
                              else [[page] for page in pages]):
            outputs[path] = held
    return outputs


def files_under(root: Path) -> dict[str, Path]:
    """Every file below ``root`` by relative path."""
    return {str(path.relative_to(root)): path for path in root.rglob("*") if path.is_file()}


def temporaries(root: Path) -> list[str]:
    """Leftovers of unfinished attempts below ``root``."""
    return [name for name, path in files_under(root).items() if work.is_temporary(path.name)]


def check_outputs(out: Path, outputs: dict[str, list[np.ndarray]], *, complete: bool = True) -> None:
    """Every file under a final name in ``out`` is an expected output
    holding exactly its pages; when ``complete``, every expected output is
    there and nothing else, temporaries included."""
    found = {name: path for name, path in files_under(out).items() if not work.is_temporary(path.name)}
    assert set(found) <= set(outputs), sorted(set(found) - set(outputs))
    if complete:
        assert set(found) == set(outputs) and not temporaries(out)
    for name, path in found.items():
        pages = convert.read_pages(str(path))
        assert len(pages) == len(outputs[name]), name
        for got, want in zip(pages, outputs[name]):
            assert got.shape == want.shape and np.array_equal(got, want), name


def outputs_of(out: Path, expected: dict[str, list[np.ndarray]], fmt: str) -> set[str]:
    """The inputs all of whose outputs are under ``out``."""
    present = set(files_under(out))
    return {relative for relative, pages in expected.items()
            if set(expected_outputs({relative: pages}, fmt)) <= present}


def snapshot(root: Path) -> dict[str, str]:
    """A digest of every file below ``root``."""
    return {name: hashlib.sha256(path.read_bytes()).hexdigest() for name, path in files_under(root).items()}


def read_report(path: Path) -> dict[str, dict[str, str]]:
    """The CSV report's rows by input path; its header checked."""
    with open(path, newline="") as handle:
        rows = list(csv.reader(handle))
    assert rows[0] == list(batch.REPORT_FIELDS)
    return {row[0]: dict(zip(rows[0], row)) for row in rows[1:]}


# --- processes --------------------------------------------------------------


def environment(**extra: str) -> dict[str, str]:
    """The environment of every process a test starts: this package first."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [PACKAGE_ROOT, env.get("PYTHONPATH")]))
    env.update(extra)
    return env


class Processes:
    """Processes a test starts, each in a process group of its own, all
    killed with their children when the test ends."""

    def __init__(self, cwd: Path) -> None:
        self.cwd = cwd
        self.started: list[subprocess.Popen] = []

    def start(self, command: list[str], **env: str) -> subprocess.Popen:
        """Starts ``command`` with output collected in pipes."""
        process = subprocess.Popen(command, cwd=self.cwd, env=environment(**env), start_new_session=True,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.started.append(process)
        return process

    def batch(self, *arguments: str, **env: str) -> subprocess.Popen:
        """Starts ``python3 -m bifax batch ARGUMENTS``."""
        return self.start([sys.executable, "-m", "bifax", "batch", *arguments], **env)

    @staticmethod
    def kill_group(process: subprocess.Popen) -> None:
        """Kills ``process`` and everything it started."""
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait(WAIT)

    def close(self) -> None:
        for process in self.started:
            self.kill_group(process)
            for stream in (process.stdout, process.stderr):
                if stream is not None:
                    stream.close()


@pytest.fixture
def processes(tmp_path: Path) -> Iterator[Processes]:
    started = Processes(tmp_path)
    try:
        yield started
    finally:
        started.close()


def finish(process: subprocess.Popen) -> tuple[int, str, str]:
    """Waits for ``process``; its status and output."""
    stdout, stderr = process.communicate(timeout=WAIT)
    return process.returncode, stdout, stderr


def wait_for(condition: Callable[[], bool], what: str, process: Optional[subprocess.Popen] = None) -> None:
    """Polls until ``condition`` holds (not a timing assertion: the bound
    only keeps a broken run from hanging the suite)."""
    deadline = time.monotonic() + WAIT
    while not condition():
        if process is not None and process.poll() is not None:
            pytest.fail(f"the run ended before {what}: {process.communicate()}")
        if time.monotonic() > deadline:
            pytest.fail(f"no {what} after {WAIT} s")
        time.sleep(0.02)


class Cluster:
    """A Dask scheduler and two single-threaded workers (each under its
    nanny, which restarts a worker that dies) as separate processes on
    127.0.0.1, and a client of the test's own to find worker processes."""

    def __init__(self, processes: Processes, folder: Path, **worker_env: str) -> None:
        scheduler_file = folder / "scheduler.json"
        processes.start(
            [sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
             "--no-dashboard", "--scheduler-file", str(scheduler_file)],
            DASK_DISTRIBUTED__SCHEDULER__WORKER_SATURATION="1.0",
        )
        wait_for(lambda: scheduler_file.exists() and scheduler_file.stat().st_size > 0, "scheduler file")
        self.address = json.loads(scheduler_file.read_text())["address"]
        for _ in range(2):
            processes.start(
                [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", str(scheduler_file),
                 "--nthreads", "1", "--no-dashboard", "--local-directory", str(folder)],
                **worker_env,
            )
        self.client = distributed.Client(self.address, timeout="60s")
        self.client.wait_for_workers(2, timeout=WAIT)

    def worker_pids(self) -> list[int]:
        """The worker processes (not their nannies)."""
        return sorted(self.client.run(os.getpid).values())

    def close(self) -> None:
        self.client.close()


@pytest.fixture
def cluster_of(processes: Processes, tmp_path: Path) -> Iterator[Callable[..., Cluster]]:
    """Starts a cluster whose workers have the environment given."""
    clusters: list[Cluster] = []

    def start(**worker_env: str) -> Cluster:
        folder = tmp_path / f"cluster{len(clusters)}"
        folder.mkdir()
        clusters.append(Cluster(processes, folder, **worker_env))
        return clusters[-1]

    try:
        yield start
    finally:
        for cluster in clusters:
            cluster.close()


# --- whole runs ---------------------------------------------------------------


@pytest.mark.parametrize("engine, fmt, verify", [
    ("local", "t85-tiff", True),
    ("scheduler", "bie", False),
])
def test_every_good_page_converted_and_damaged_files_reported(
        engine: str, fmt: str, verify: bool, tmp_path: Path, processes: Processes,
        cluster_of: Callable[..., Cluster]) -> None:
    src, out = tmp_path / "src", tmp_path / "out"
    expected = build_archive(src)
    before = snapshot(src)
    where = ["--workers", "2"] if engine == "local" else ["--scheduler", cluster_of().address]
    options = [] if verify else ["--no-verify"]
    status, stdout, stderr = finish(processes.batch(
        str(src), "--out", str(out), "--to", fmt, "--report", str(tmp_path / "report.csv"),
        "--plot", str(tmp_path / "sizes.png"), *where, *options))

    assert status == 1, stderr
    check_outputs(out, expected_outputs(expected, fmt))
    assert snapshot(src) == before
    report = read_report(tmp_path / "report.csv")
    assert set(report) == {str(src / name) for name in [*expected, *DAMAGED]}
    for name in DAMAGED:
        row = report[str(src / name)]
        assert row["status"] == "failed" and row["reason"]
        assert f"bifax: {src / name}: " in stderr
    for name, pages in expected.items():
        row = report[str(src / name)]
        outputs = expected_outputs({name: pages}, fmt)
        assert (row["status"], int(row["pages"])) == ("converted", len(pages))
        assert int(row["bytes_in"]) == (src / name).stat().st_size
        assert int(row["bytes_out"]) == sum((out / path).stat().st_size for path in outputs)
    pages = sum(map(len, expected.values()))
    assert f"converted {len(expected)}, skipped 0, failed {len(DAMAGED)}" in stdout
    assert f"pages: {pages}\n" in stdout and "1 other files ignored" in stdout
    assert ("verification: off" in stdout) == (not verify)
    with Image.open(tmp_path / "sizes.png") as plot:
        assert plot.format == "PNG" and plot.size[0] > 100


def test_worker_killed_mid_file_costs_nothing(tmp_path: Path, processes: Processes,
                                              cluster_of: Callable[..., Cluster]) -> None:
    src, out = tmp_path / "src", tmp_path / "out"
    expected = build_archive(src, copies=3, damaged=False)
    cluster = cluster_of(**{work.DELAY_ENV: "0.4"})
    run = processes.batch(str(src), "--out", str(out), "--to", "jbig-tiff", "--scheduler", cluster.address,
                          "--report", str(tmp_path / "report.csv"))
    # Each file waits with its temporary output written: kill a worker then.
    wait_for(lambda: len(temporaries(out)) > 0 and len(files_under(out)) > 3, "file in progress", run)
    victim = cluster.worker_pids()[0]
    os.kill(victim, signal.SIGKILL)
    status, stdout, stderr = finish(run)

    assert status == 0, stderr
    assert victim not in cluster.worker_pids()
    check_outputs(out, expected_outputs(expected, "jbig-tiff"))
    report = read_report(tmp_path / "report.csv")
    assert {row["status"] for row in report.values()} == {"converted"}
    assert f"converted {len(expected)}, skipped 0, failed 0" in stdout


@pytest.mark.parametrize("stop", [
    "interrupt",  # SIGINT to the client alone
    "ctrl-c",  # SIGINT to the client and its workers, as a terminal sends it
    "kill",  # SIGKILL to the client, then to its workers: the machine went down
])
def test_interrupted_run_leaves_only_whole_files_and_resume_completes_it(
        stop: str, tmp_path: Path, processes: Processes) -> None:
    src, out = tmp_path / "src", tmp_path / "out"
    expected = build_archive(src, copies=3, damaged=False)
    outputs = expected_outputs(expected, "bie")
    report = tmp_path / "report.csv"
    run = processes.batch(str(src), "--out", str(out), "--to", "bie", "--workers", "2", "--report", str(report),
                          **{work.DELAY_ENV: "0.3"})
    wait_for(lambda: len(files_under(out)) - len(temporaries(out)) >= 6, "outputs", run)
    if stop == "kill":
        run.kill()
        processes.kill_group(run)
        assert not report.exists()
    else:
        if stop == "interrupt":
            os.kill(run.pid, signal.SIGINT)
        else:
            os.killpg(run.pid, signal.SIGINT)
        status, stdout, stderr = finish(run)
        assert status == 130 and "Traceback" not in stderr
        assert "(interrupted)" in stdout
        finished = read_report(report)
        assert len(finished) < len(expected)
        assert {row["status"] for row in finished.values()} <= {"converted"}
        assert not temporaries(out)

    # Whatever is under a final name is whole; the rest is only temporaries.
    check_outputs(out, outputs, complete=False)
    done = outputs_of(out, expected, "bie")
    assert 0 < len(done) < len(expected)
    # An output changed since (another program, a bad disk) is made again.
    changed = sorted(done)[0]
    changed_output = next(iter(expected_outputs({changed: expected[changed]}, "bie")))
    (out / changed_output).write_bytes(bifax.encode(~outputs[changed_output][0]))

    status, stdout, stderr = finish(processes.batch(
        str(src), "--out", str(out), "--to", "bie", "--workers", "2", "--resume", "--report", str(report)))
    assert status == 0, stderr
    check_outputs(out, outputs)
    rows = read_report(report)
    skipped = {name for name, row in rows.items() if row["status"] == "skipped"}
    assert skipped == {str(src / name) for name in done - {changed}}
    assert f"converted {len(expected) - len(skipped)}, skipped {len(skipped)}, failed 0" in stdout


#: Moments at which Ctrl-C lands: seconds after the run has planned its work
#: (its output folder made; the engine starts), after its first temporary
#: output appears, and after its first output gets its final name.
INTERRUPT_MOMENTS = (("planned", 0.0), ("planned", 0.4), ("planned", 1.0), ("writing", 0.0), ("writing", 0.1),
                     ("renamed", 0.0), ("renamed", 0.05), ("renamed", 0.2), ("renamed", 0.5), ("renamed", 0.9))
PROGRESS = re.compile(r"\d+/\d+ files, ")


def test_ctrl_c_at_any_moment_loses_nothing(tmp_path: Path, processes: Processes) -> None:
    """Every run ends with status 130 and one line (or, signalled after its
    last file, as a finished run), never a traceback; whatever has a final
    name is whole and listed in the report as converted, and nothing else
    is left."""
    src = tmp_path / "src"
    expected = build_archive(src, copies=2, damaged=False)
    outputs = expected_outputs(expected, "png")
    events = {
        "planned": lambda out: out.exists(),
        "writing": lambda out: bool(temporaries(out)),
        "renamed": lambda out: len(files_under(out)) > len(temporaries(out)),
    }
    interrupted = 0
    for attempt, (event, delay) in enumerate(INTERRUPT_MOMENTS):
        out, report = tmp_path / f"out{attempt}", tmp_path / f"report{attempt}.csv"
        run = processes.batch(str(src), "--out", str(out), "--to", "png", "--workers", "2",
                              "--report", str(report), **{work.DELAY_ENV: "0.15"})
        wait_for(lambda: out.exists() and events[event](out), event, run)
        time.sleep(delay)
        if attempt % 2:
            os.killpg(run.pid, signal.SIGINT)  # as a terminal sends it: workers too
        else:
            os.kill(run.pid, signal.SIGINT)
        status, stdout, stderr = finish(run)

        moment = (event, delay, stderr)
        lines = [line for line in stderr.splitlines() if not PROGRESS.match(line)]
        stopped = "(interrupted)" in stdout
        if stopped:
            assert (status, lines) == (130, ["bifax: interrupted"]), moment
            interrupted += 1
        else:  # the signal came after the last file, or as the interpreter shut down
            assert status in (0, 130, -signal.SIGINT) and lines in ([], ["bifax: interrupted"]), moment
            assert f"converted {len(expected)}, skipped 0, failed 0" in stdout, moment
        rows = read_report(report)
        assert {row["status"] for row in rows.values()} <= {"converted"}, moment
        converted = [relative for relative in expected if str(src / relative) in rows]
        listed = {name for relative in converted for name in expected_outputs({relative: expected[relative]}, "png")}
        assert set(files_under(out)) == listed, moment  # temporaries gone, every final name reported
        check_outputs(out, outputs, complete=not stopped)
    assert interrupted >= len(INTERRUPT_MOMENTS) - 2


@pytest.mark.parametrize("arguments, message", [
    (["--out", "{tmp}/file"], "--out {tmp}/file: not a folder"),
    (["--out", "{tmp}/file/below"], "--out {tmp}/file/below: Not a directory"),
    (["--report", "{tmp}/missing/r.csv"], "--report {tmp}/missing/r.csv: {tmp}/missing: no such folder"),
    (["--report", "{tmp}/file/r.csv"], "--report {tmp}/file/r.csv: {tmp}/file: not a folder"),
    (["--report", "{tmp}/SRC"], "--report {tmp}/SRC: is a folder"),
    (["--report", "{tmp}/SRC/page.png"], "--report {tmp}/SRC/page.png: is an input, which it would replace"),
    (["--plot", "{tmp}/missing/p.png"], "--plot {tmp}/missing/p.png: {tmp}/missing: no such folder"),
    (["--report", "{tmp}/same", "--plot", "{tmp}/same"], "--report and --plot name one file"),
])
def test_unusable_output_paths_are_refused_before_any_work(arguments: list[str], message: str,
                                                             tmp_path: Path, processes: Processes) -> None:
    (tmp_path / "SRC").mkdir()
    _image(make_image("text", 30, 20)).save(tmp_path / "SRC" / "page.png")
    (tmp_path / "file").write_bytes(b"a file where a folder is expected")
    arguments = [argument.format(tmp=tmp_path) for argument in arguments]
    if "--out" not in arguments:
        arguments += ["--out", str(tmp_path / "OUT")]
    before = snapshot(tmp_path)
    status, stdout, stderr = finish(processes.batch(str(tmp_path / "SRC"), "--to", "bie", *arguments))
    assert (status, stdout) == (2, "")
    assert stderr.startswith("usage: bifax batch") and "Traceback" not in stderr
    assert stderr.splitlines()[-1].startswith("bifax batch: error: " + message.format(tmp=tmp_path)), stderr
    assert snapshot(tmp_path) == before and not (tmp_path / "OUT").exists()


def test_unwritable_output_folder_is_refused_before_any_work(tmp_path: Path) -> None:
    """Permission bits do not stop root: the run is made as nobody."""
    try:
        import pwd
        nobody = pwd.getpwnam("nobody")
    except (ImportError, KeyError):
        pytest.skip("no user nobody")
    if os.getuid() != 0:
        pytest.skip("only root can run a process as nobody")
    import tempfile
    root = Path(tempfile.mkdtemp(prefix="bifax-nobody-"))
    try:
        os.chmod(root, 0o755)
        (root / "SRC").mkdir(mode=0o755)
        _image(make_image("text", 30, 20)).save(root / "SRC" / "page.png")
        (root / "OUT").mkdir(mode=0o555)
        (root / "ro").mkdir(mode=0o555)
        for arguments, message in [(["--out", str(root / "OUT")], f"--out {root / 'OUT'}: Permission denied"),
                                   (["--out", str(root / "ro" / "new")], f"--out {root / 'ro' / 'new'}: Permission denied"),
                                   (["--out", str(root / "OUT2"), "--report", str(root / "ro" / "r.csv")],
                                    f"--report {root / 'ro' / 'r.csv'}: Permission denied")]:
            if "OUT2" in arguments[1]:
                (root / "OUT2").mkdir(mode=0o777, exist_ok=True)
            result = subprocess.run([sys.executable, "-m", "bifax", "batch", str(root / "SRC"), "--to", "bie",
                                     *arguments], env=environment(), cwd=root, capture_output=True, text=True,
                                    timeout=WAIT, user=nobody.pw_uid, group=nobody.pw_gid, extra_groups=[])
            if "ModuleNotFoundError" in result.stderr or "Permission denied: '" in result.stderr:
                pytest.skip(f"nobody cannot run the package from here: {result.stderr.splitlines()[-1]}")
            assert (result.returncode, result.stdout) == (2, ""), result.stderr
            assert result.stderr.splitlines()[-1] == f"bifax batch: error: {message}", result.stderr
        assert os.listdir(root / "OUT") == [] and os.listdir(root / "ro") == []
    finally:
        subprocess.run(["rm", "-rf", str(root)], check=False)


def test_file_that_kills_every_worker_is_given_up(tmp_path: Path, processes: Processes) -> None:
    src, out = tmp_path / "src", tmp_path / "out"
    expected = build_archive(src, damaged=False)
    poison = src / "zz" / "poison.png"
    poison.parent.mkdir()
    _image(make_image("text", 50, 40)).save(poison)
    status, stdout, stderr = finish(processes.batch(
        str(src), "--out", str(out), "--to", "png", "--workers", "2", "--retries", "1",
        "--report", str(tmp_path / "report.csv"), **{work.CRASH_ENV: "poison"}))

    assert status == 1, stderr
    check_outputs(out, expected_outputs(expected, "png"))
    report = read_report(tmp_path / "report.csv")
    assert report.pop(str(poison))["reason"] == "a worker died converting it, 2 times; given up"
    assert [row["reason"] for row in report.values() if row["status"] != "converted"] == []
    assert f"bifax: {poison}: a worker died" in stderr


@pytest.mark.parametrize("arguments, status, message", [
    ([], 2, "the following arguments are required"),
    (["SRC", "--out", "OUT"], 2, "--to"),
    (["SRC", "--out", "OUT", "--to", "gif"], 2, "invalid choice"),
    (["SRC", "--out", "OUT", "--to", "bie", "--workers", "0"], 2, "--workers"),
    (["SRC", "--out", "OUT", "--to", "bie", "--workers", "2", "--scheduler", "tcp://127.0.0.1:1"], 2,
     "not allowed with"),
    (["SRC", "--out", "OUT", "--to", "png", "--two-line"], 2, "--two-line: only with"),
    (["SRC", "--out", "OUT", "--to", "bie", "--threshold", "300"], 2, "--threshold"),
    (["SRC/missing", "--out", "OUT", "--to", "bie"], 1, "no such file or folder"),
])
def test_refused_command_lines_write_nothing(arguments: list[str], status: int, message: str,
                                             tmp_path: Path, processes: Processes) -> None:
    (tmp_path / "SRC").mkdir()
    _image(make_image("text", 30, 20)).save(tmp_path / "SRC" / "page.png")
    got, stdout, stderr = finish(processes.batch(*arguments))
    assert (got, stdout) == (status, "")
    assert message in stderr
    assert not (tmp_path / "OUT").exists()


# --- planning and the worker's file, in process -----------------------------------


@pytest.mark.parametrize("files, fmt, refused", [
    (["a.png", "a.tif"], "jbig-tiff", ["a.tif"]),
    (["a.png", "a.tif"], "bie", ["a.tif"]),
    (["a.p0002.png", "a.tif"], "bie", ["a.tif"]),  # the page files of a.tif may be a.p0002.bie
    (["a.p0002.png", "a.tif"], "t85-tiff", []),
    (["a.tif", "b/a.tif", "b/a.pbm"], "g4-tiff", ["b/a.tif"]),
    (["a.tif", "ab.tif", "a.b.tif", "a.p1.png"], "bie", []),
    # Files named one by one, in this order, go to the top of the output.
    (["/a.tif", "/b/a.p0003.png"], "png", ["b/a.p0003.png"]),
    (["/b/a.png", "/a.png"], "pbm", ["a.png"]),
])
def test_inputs_with_one_output_are_refused_after_the_first(files: list[str], fmt: str, refused: list[str],
                                                            tmp_path: Path) -> None:
    src = tmp_path / "src"
    for name in files:
        (src / name.lstrip("/")).parent.mkdir(parents=True, exist_ok=True)
        (src / name.lstrip("/")).write_bytes(b"")
    named = [str(src / name.lstrip("/")) for name in files if name.startswith("/")]
    work_plan = batch.plan(named or [str(src)], str(tmp_path / "out"), fmt)
    assert sorted(os.path.relpath(record.path, src) for record in work_plan.refused) == refused
    assert len(work_plan.jobs) + len(refused) == len(files)
    assert all(OVERWRITE in record.reason for record in work_plan.refused)


@pytest.mark.parametrize("sources, out, fmt, refused", [
    # Outputs beside the inputs.
    (["src"], "src", "jbig-tiff", {"src/a.tif": REPLACE, "src/deeper/x.tif": REPLACE, "src/x.tif": REPLACE}),
    # x.tif's first page file would be x.p0001.bie, an input.
    (["src"], "src", "bie", {"src/x.p0001.bie": REPLACE, "src/x.tif": REPLACE}),
    (["src"], "src", "png", {"src/b.png": REPLACE, "src/x.tif": OVERWRITE}),
    # A file named as input inside the output folder, before or after the folder.
    (["other", "src/deeper/x.tif"], "src", "jbig-tiff", {"other/deeper/x.png": REPLACE}),
    (["src/deeper/x.tif", "other"], "src", "t85-tiff", {"other/deeper/x.png": REPLACE}),
])
def test_no_output_replaces_an_input(sources: list[str], out: str, fmt: str, refused: dict[str, str],
                                     tmp_path: Path) -> None:
    for name in ["src/a.tif", "src/b.png", "src/x.tif", "src/x.p0001.bie", "src/deeper/x.tif",
                 "other/deeper/x.png"]:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(b"")
    work_plan = batch.plan([str(tmp_path / source) for source in sources], str(tmp_path / out), fmt)
    found = {os.path.relpath(record.path, tmp_path): record.reason for record in work_plan.refused}
    assert sorted(found) == sorted(refused)
    assert all(refused[name] in reason for name, reason in found.items())


def test_plan_walks_folders_and_takes_named_files(tmp_path: Path) -> None:
    src, out = tmp_path / "src", tmp_path / "src" / "converted"
    for name in ["b/2.PNG", "b/1.tif", "a.bie", "read.me", ".hidden.png", "converted/old.png", "c/.x/y.png"]:
        (src / name).parent.mkdir(parents=True, exist_ok=True)
        (src / name).write_bytes(b"")
    (src / "link.png").symlink_to(src / "a.bie")
    (tmp_path / "alone.pbm").write_bytes(b"")
    work_plan = batch.plan([str(src), str(tmp_path / "alone.pbm"), str(src / "read.me")], str(out), "png")
    assert [(os.path.relpath(job.source, tmp_path), os.path.relpath(job.target, out)) for job in work_plan.jobs] == [
        ("src/a.bie", "a"), ("src/b/1.tif", "b/1"), ("src/b/2.PNG", "b/2"), ("alone.pbm", "alone"),
        ("src/read.me", "read"),
    ]
    assert (work_plan.ignored, work_plan.refused) == (1, [])
    assert [job.index for job in work_plan.jobs] == list(range(5))


Writer = Callable[[str, list[np.ndarray], str], int]


def _flip_pixel(write: Writer, path: str, pages: list[np.ndarray], fmt: str) -> None:
    pages = [page.copy() for page in pages]
    pages[-1][0, 0] = not pages[-1][0, 0]
    write(path, pages, fmt)


def _drop_page(write: Writer, path: str, pages: list[np.ndarray], fmt: str) -> None:
    write(path, pages[:-1] or [np.zeros((3, 3), bool)], fmt)


def _truncate(write: Writer, path: str, pages: list[np.ndarray], fmt: str) -> None:
    write(path, pages, fmt)
    os.truncate(path, os.path.getsize(path) // 2)


def _disk_full(write: Writer, path: str, pages: list[np.ndarray], fmt: str) -> None:
    with open(path, "wb") as handle:
        handle.write(b"II*\0")
    raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC), path)


@pytest.mark.parametrize("fmt", ["jbig-tiff", "bie"])
@pytest.mark.parametrize("fault, outcome", [
    (_flip_pixel, ("reads back with other pixels",)),
    (_drop_page, ("reads back as",)),
    (_truncate, ("does not read back", "reads back as")),  # a cut TIFF may show fewer pages
    (_disk_full, OSError),
])
def test_output_that_does_not_read_back_never_gets_a_final_name(
        fault: Callable[..., None], outcome: object, fmt: str, tmp_path: Path,
        monkeypatch: pytest.MonkeyPatch) -> None:
    """The fault hits the last output only: with single-page formats the
    pages before it were written and checked, and still none is renamed."""
    pages = [make_image("text", 60, 40, 1), make_image("random", 50, 30, 2), make_image("text", 70, 20, 3)]
    source = tmp_path / "in.tif"
    source.write_bytes(_g4_tiff(pages))
    real_writer = convert.PageWriter
    outputs = work.output_paths(str(tmp_path / "out" / "in"), fmt, len(pages))

    class Faulty(real_writer):  # type: ignore[misc, valid-type]
        def __init__(self, path: str, fmt: str, **keywords: object) -> None:
            super().__init__(path, fmt, **keywords)
            self.held: list[np.ndarray] = []

        def write(self, pixels: np.ndarray, **keywords: object) -> None:
            self.held.append(pixels)
            super().write(pixels, **keywords)

        def close(self) -> None:
            if os.path.basename(self.path).startswith("." + os.path.basename(os.path.splitext(outputs[-1])[0])):
                super().abort()
                fault(convert.write_pages, self.path, self.held, self.fmt)
            else:
                super().close()

    monkeypatch.setattr(convert, "PageWriter", Faulty)
    job = work.Job(index=0, source=str(source), target=str(tmp_path / "out" / "in"), name="in.tif")
    if outcome is OSError:
        with pytest.raises(OSError):  # a machine error: raised for the cluster to try again
            work.convert_file(job, work.Settings(fmt=fmt))
    else:
        record = work.convert_file(job, work.Settings(fmt=fmt))
        assert record.status == "failed" and any(text in record.reason for text in outcome), record.reason
    assert os.listdir(tmp_path / "out") == []
    monkeypatch.setattr(convert, "PageWriter", real_writer)
    record = work.convert_file(job, work.Settings(fmt=fmt))
    assert record.status == "converted" and record.outputs == outputs
    assert not any(os.path.exists(path) for path in outputs)  # the client renames them
    assert work.commit(record).status == "converted" and not record.temporaries
    check_outputs(tmp_path / "out", expected_outputs({"in.tif": pages}, fmt))


# --- resume, tags -------------------------------------------------------------


def _convert_all(src: Path, out: Path, fmt: str, **settings: object) -> list[work.Record]:
    """Every job of a run, converted in this process as a worker does it,
    each record then taken as the client takes it."""
    return [work.commit(work.convert_file(job, work.Settings(fmt=fmt, **settings)))  # type: ignore[arg-type]
            for job in batch.plan([str(src)], str(out), fmt).jobs]


@pytest.mark.parametrize("fmt", ["t85-tiff", "g4-tiff", "bie", "png"])
def test_resume_without_verification_decodes_nothing(fmt: str, tmp_path: Path,
                                                     monkeypatch: pytest.MonkeyPatch) -> None:
    """Over a finished archive every input is skipped from its container
    and its outputs' alone: every way to decode a page fails the test.
    With verification each page is decoded once on each side."""
    import PIL.ImageFile
    import tifffile

    src, out = tmp_path / "src", tmp_path / "out"
    expected = build_archive(src, damaged=False)
    assert {record.status for record in _convert_all(src, out, fmt)} == {"converted"}
    outputs = snapshot(out)

    decodes: list[str] = []
    with monkeypatch.context() as patched:
        def refused(what: str) -> Callable[..., None]:
            def decode(*args: object, **kwargs: object) -> None:
                decodes.append(what)
                raise AssertionError(f"{what} called")
            return decode
        for owner, name in [(bifax, "decode"), (bifax._bifax, "decode"), (bifax._bifax, "StreamDecoder"),
                            (bifax, "info"), (PIL.ImageFile.ImageFile, "load"), (tifffile.TiffPage, "asarray"),
                            (bifax.pillow, "to_bilevel")]:
            patched.setattr(owner, name, refused(f"{getattr(owner, '__name__', owner)}.{name}"))
        records = _convert_all(src, out, fmt, resume=True, verify=False)
    assert decodes == [] and [record.status for record in records] == ["skipped"] * len(expected)
    assert snapshot(out) == outputs

    counted: list[int] = []
    real_decode = bifax.decode
    monkeypatch.setattr(bifax, "decode", lambda *args, **kwargs: counted.append(1) or real_decode(*args, **kwargs))
    records = _convert_all(src, out, fmt, resume=True, verify=True)
    assert [record.status for record in records] == ["skipped"] * len(expected)
    if fmt == "t85-tiff":  # inputs of streams (one JBIG TIFF, one stream file) and every output
        streamed = len(expected["set0/jbig.tif"]) + len(expected["set0/stream.bie"])
        assert len(counted) == streamed + sum(map(len, expected.values()))

    # An output gone, cut short or emptied is made again; the others stay skipped.
    names = sorted(files_under(out))
    (out / names[0]).unlink()
    data = (out / names[1]).read_bytes()
    (out / names[1]).write_bytes(data[: len(data) // 2] if fmt.endswith("tiff") else b"")
    records = _convert_all(src, out, fmt, resume=True, verify=False)
    assert sum(record.status == "converted" for record in records) >= 1
    check_outputs(out, expected_outputs(expected, fmt))


def test_batch_keeps_each_pages_tags(tmp_path: Path) -> None:
    src, out = tmp_path / "src", tmp_path / "out"
    src.mkdir()
    tags = [{270: (2, b"From +1 555 0100"), 306: (2, b"2026:12:13 09:41:00"), 305: (2, b"faxd"),
             282: (5, (204, 1)), 283: (5, (98, 1)), 296: (3, 2), 327: (3, 1), 297: (3, (n, 2))} for n in range(2)]
    pages = [make_image("text", 80, 40, seed=n) for n in range(2)]
    with bifax.tiff.Writer(src / "fax.tif", compression="t85") as writer:
        for page, page_tags in zip(pages, tags):
            writer.write(page, tags=page_tags)
    for fmt in ("jbig-tiff", "g4-tiff"):
        [record] = _convert_all(src, out / fmt, fmt)
        assert record.status == "converted", record.reason
        read = list(bifax.tiff.iter_pages(out / fmt / "fax.tif"))
        assert [page.tags for page in read] == tags, fmt
    [record] = _convert_all(src, out / "png", "png")
    for number in (1, 2):
        with Image.open(out / "png" / f"fax.p{number:04d}.png") as image:
            assert image.info["dpi"] == pytest.approx((204, 98), abs=0.02)
