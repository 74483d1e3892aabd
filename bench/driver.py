#!/usr/bin/python3
"""Runs every benchmark of the tool and prints one table; scripts/bench calls it under Xvfb.

  bench/driver.py --build DIR --json FILE [--quick]

Figures and how each is measured:
  - processor time of the real tool (DIR/bin/vestrel) over 20 s, from utime + stime in
    /proc/PID/stat, while it polls an adaptor with no ESC behind it, and while it is idle with an
    ESC connected (vestrel-emulator on a local socket, VESTREL_EMULATOR);
  - the Upgrade command and the connection, timed inside vestrel-bench-session (the tool's own
    window and code path in one process) against vestrel-emulator; each floor is computed from the
    fixed waits of the link and the frames counted in the emulator's trace;
  - package decoding against raw EAX decryption, from vestrel-bench-kernels (Google Benchmark);
  - start-up to the first painted window, from vestrel-bench-firstpaint;
  - peak resident memory (VmHWM) of vestrel-bench-session after the upgrade.
Only the standard library is used.
"""

import argparse
import json
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

# The fixed waits of the link, in milliseconds.
BLOCK_PASS_WAIT = 5  # at the start of each block pass of SendBlocks
RECEIVE_WAIT = 5  # before each receive of a report
HELLO_PAUSE = 50  # before each hello attempt of the programming sequence and the settings read
SECTION_SETTLE = 1000  # after the last block of each firmware section
POLL_INTERVAL = 100  # Timer1: the first poll comes one interval after the adaptor is bound

HELLO = bytes([0xA5, 0x00, 0xFF, 0x5A])
FAMILY = "AIRPLANE"
CONTROLLER = "EMU-40A"
LABEL = "V2.11"
VERSION = "2.11"
IMAGE1_SIZE = 64 * 1024
IMAGE2_SIZE = 16 * 1024

CPU_WINDOW_S = 20.0


def log(text):
    print(text, file=sys.stderr, flush=True)


class BenchError(Exception):
    pass


# ---- Processes ---------------------------------------------------------------------------------


def wait_for(condition, timeout_s, what):
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.01)
    raise BenchError("timed out waiting for " + what)


def stop(process, timeout_s=10):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout_s)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Emulator:
    """vestrel-emulator on a socket of its own, with a trace."""

    def __init__(self, bench, name, no_esc=False):
        self.socket = os.path.join(bench.work, name + ".sock")
        self.trace = os.path.join(bench.work, name + ".jsonl")
        # With the bench's catalogue the ESC takes on the release it received, so the tool can
        # confirm the upgrade as it does with a real ESC.
        args = [bench.bin("vestrel-emulator"), "--socket", self.socket, "--trace", self.trace,
                "--catalogue", os.path.join(bench.data, "settings.db3")]
        if no_esc:
            args.append("--no-esc")
        self.log = open(os.path.join(bench.work, name + ".emulator.log"), "w")
        self.process = subprocess.Popen(args, stdout=self.log, stderr=self.log)
        wait_for(lambda: os.path.exists(self.socket) or self.process.poll() is not None, 10,
                 "the emulator's socket")
        if self.process.poll() is not None:
            raise BenchError("vestrel-emulator ended at once; see " + self.log.name)

    def close(self):
        stop(self.process)
        self.log.close()

    def __enter__(self):
        return self

    def __exit__(self, *args):
        self.close()


def read_trace(path):
    """The trace as (t_ms, dir, frame) tuples; frame is the report without its ID byte."""
    entries = []
    with open(path, encoding="utf-8") as file:
        for line in file:
            if not line.endswith("\n"):
                break  # a line still being written
            entry = json.loads(line)
            if "report" in entry:
                entries.append((entry["t_ms"], entry["dir"], bytes.fromhex(entry["report"])[1:]))
            else:
                entries.append((entry["t_ms"], "event", entry.get("event", "").encode()))
    return entries


def is_hello(direction, frame):
    return direction == "host" and frame[:4] == HELLO


def is_block(frame, code):
    return len(frame) >= 8 and frame[0] == 0xA5 and frame[1] == code


def proc_cpu_s(pid):
    """utime + stime of a process (all its threads) in seconds."""
    with open("/proc/%d/stat" % pid) as file:
        fields = file.read().rsplit(")", 1)[1].split()
    # Fields after the command: state is field 3, utime 14 and stime 15 (1-based).
    ticks = int(fields[11]) + int(fields[12])
    return ticks / os.sysconf("SC_CLK_TCK")


def proc_status_kib(pid, field):
    with open("/proc/%d/status" % pid) as file:
        for line in file:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


# ---- The bench ---------------------------------------------------------------------------------


class Bench:
    def __init__(self, build):
        self.build = os.path.abspath(build)
        self.work = tempfile.mkdtemp(prefix="vestrel-bench.")
        self.data = os.path.join(self.work, "data")
        self.runtime = os.path.join(self.work, "run")
        os.mkdir(self.data)
        os.mkdir(self.runtime, 0o700)
        self.results = {}

    def bin(self, name):
        return os.path.join(self.build, "bin", name)

    def env(self, **extra):
        env = dict(os.environ)
        for name in ("VESTREL_EMULATOR", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        # A runtime folder of its own: a copy of the tool running on the desktop is not raised
        # instead, and the single-instance guard sees only the copies started here.
        env.update(VESTREL_DATA_DIR=self.data, XDG_RUNTIME_DIR=self.runtime,
                   XDG_CONFIG_HOME=os.path.join(self.work, "config"),
                   XDG_STATE_HOME=os.path.join(self.work, "state"), QT_QPA_PLATFORM="xcb")
        env.update(extra)
        return env

    def run(self, args, **kwargs):
        result = subprocess.run(args, capture_output=True, text=True, **kwargs)
        if result.returncode != 0:
            raise BenchError("%s failed (%d): %s%s" % (" ".join(args), result.returncode,
                                                       result.stdout, result.stderr))
        return result.stdout

    # -- Data folder: the sample language file and a catalogue with the release -------------------
    def make_data(self):
        for name in ("lang.ini", "vestrel-logo.gif"):
            source = self.bin(name)
            if os.path.exists(source):
                shutil.copy(source, self.data)
        rng = random.Random(2024)
        images = []
        for index, size in ((1, IMAGE1_SIZE), (2, IMAGE2_SIZE)):
            path = os.path.join(self.work, "image%d.bin" % index)
            with open(path, "wb") as file:
                file.write(rng.randbytes(size))
            images.append(path)
        db = os.path.join(self.data, "settings.db3")
        tool = self.bin("vestrel-catalogue")
        self.run([tool, "create", "--db", db, "--dbversion", "bench"])
        self.run([tool, "add-family", "--db", db, "--title", FAMILY])
        self.run([tool, "add-controller", "--db", db, "--family", FAMILY, "--name", CONTROLLER])
        self.run([tool, "add-release", "--db", db, "--family", FAMILY, "--controller", CONTROLLER,
                  "--label", LABEL, "--version", VERSION, "--image1", images[0], "--image2",
                  images[1]])
        self.run([tool, "verify", "--db", db])

    # -- Kernels -------------------------------------------------------------------------------------
    def kernels(self, repetitions):
        log("kernels: CRC-16, block framing, package decoding against raw EAX")
        out = os.path.join(self.work, "kernels.json")
        self.run([self.bin("vestrel-bench-kernels"), "--benchmark_repetitions=%d" % repetitions,
                  "--benchmark_report_aggregates_only=true", "--benchmark_out_format=json",
                  "--benchmark_out=" + out])
        with open(out) as file:
            report = json.load(file)
        medians = {}
        for entry in report["benchmarks"]:
            if entry.get("aggregate_name") == "median":
                medians[entry["run_name"]] = entry
        self.results["kernels"] = medians
        return medians

    # -- Processor time of the real tool -------------------------------------------------------------
    def cpu_run(self, with_esc, index):
        name = "cpu-%s-%d" % ("esc" if with_esc else "noesc", index)
        with Emulator(self, name, no_esc=not with_esc) as emulator:
            tool_log = open(os.path.join(self.work, name + ".tool.log"), "w")
            tool = subprocess.Popen([self.bin("vestrel")], stdout=tool_log, stderr=tool_log,
                                    env=self.env(VESTREL_EMULATOR=emulator.socket))
            try:
                if with_esc:
                    # Identified and settings read: the ESC's settings block has come.
                    ready = lambda: any(d == "esc" and is_block(f, 9)
                                        for _, d, f in read_trace(emulator.trace))
                else:
                    ready = lambda: any(is_hello(d, f) for _, d, f in read_trace(emulator.trace))
                wait_for(lambda: tool.poll() is not None or ready(), 30, "the tool to poll")
                if tool.poll() is not None:
                    raise BenchError("the tool ended early; see " + tool_log.name)
                time.sleep(2.0)  # past start-up
                before = len(read_trace(emulator.trace))
                cpu0, emu0, t0 = proc_cpu_s(tool.pid), proc_cpu_s(emulator.process.pid), \
                    time.monotonic()
                time.sleep(CPU_WINDOW_S)
                cpu1, emu1, t1 = proc_cpu_s(tool.pid), proc_cpu_s(emulator.process.pid), \
                    time.monotonic()
                hwm = proc_status_kib(tool.pid, "VmHWM")
                window = read_trace(emulator.trace)[before:]
            finally:
                stop(tool)
                tool_log.close()
        elapsed = t1 - t0
        hellos = sum(1 for _, d, f in window if is_hello(d, f))
        identifications = sum(1 for _, d, f in window if d == "host" and is_block(f, 7))
        run = {"cpu_percent": 100.0 * (cpu1 - cpu0) / elapsed,
               "emulator_cpu_percent": 100.0 * (emu1 - emu0) / elapsed,
               "window_s": elapsed, "hellos": hellos, "hellos_per_s": hellos / elapsed,
               "identifications": identifications, "vmhwm_kib": hwm}
        if with_esc and identifications:
            run["note"] = "the ESC was identified again during the window"
        if hellos == 0:
            raise BenchError("the tool sent no hello during the window (%s)" % name)
        log("  %s: %.2f %% of a core, %d hellos (%.1f/s)" % (name, run["cpu_percent"], hellos,
                                                          run["hellos_per_s"]))
        return run

    # -- The machine's own wake-up latency -------------------------------------------------------
    def machine_sleeps_ms(self):
        """How long plain sleeps of 5 and 10 ms last on this machine right now (means of 200 and
        100), as {5: ms, 10: ms}."""
        out = self.run([self.bin("vestrel-bench-kernels"),
                        "--benchmark_filter=BM_MachineSleep", "--benchmark_format=json"])
        lasted = {b["name"].split("/")[0]: b["real_time"] for b in json.loads(out)["benchmarks"]}
        return {5: lasted["BM_MachineSleep5ms"], 10: lasted["BM_MachineSleep10ms"]}

    # -- The tool's own code path in one process -------------------------------------------------
    def session(self, name, upgrade):
        sleeps_before = self.machine_sleeps_ms() if upgrade else None
        with Emulator(self, name) as emulator:
            args = [self.bin("vestrel-bench-session"), "--socket", emulator.socket,
                    "--timeout-s", "240"]
            if upgrade:
                args += ["--upgrade", LABEL]
            try:
                result = subprocess.run(args, capture_output=True, text=True, env=self.env(),
                                        timeout=600)
            except subprocess.TimeoutExpired:
                raise BenchError("vestrel-bench-session did not end (%s)" % name)
            lines = [line for line in result.stdout.splitlines() if line.startswith("{")]
            if not lines:
                raise BenchError("vestrel-bench-session printed nothing: " + result.stderr)
            run = json.loads(lines[-1])
            if not run["ok"] or result.returncode != 0:
                raise BenchError("vestrel-bench-session: " + run["failure"])
        trace = read_trace(emulator.trace)
        run["connect_ms"] = run["ready_ms"] - run["bound_ms"]
        run["lime_after_bound_ms"] = run["lime_ms"] - run["bound_ms"]
        run["connect_floor"] = connect_floor(trace)
        if upgrade:
            floor = upgrade_floor(trace)
            # The same waits, each as long as a plain sleep of this machine lasted just before and
            # after the run: what an ideal tool could reach here.
            sleeps_after = self.machine_sleeps_ms()
            late = {length: (sleeps_before[length] + sleeps_after[length]) / 2 - length
                    for length in (5, 10)}
            floor["machine_sleep_5ms_ms"] = 5 + late[5]
            floor["machine_sleep_10ms_ms"] = 10 + late[10]
            # Every sleep of the tool that ran to its deadline paid the machine's wake-up latency
            # once: that of a plain 5 ms sleep for its 5 ms waits, that of a plain 10 ms sleep for
            # the longer ones (a block's one sleep; the few hello pauses and settle waits are
            # charged the same). The link's fixed waits are what the trace counts.
            sleeps = {int(name): tally["count"] for name, tally in run["upgrade_waits"].items()
                      if name != "condition"}
            floor["tool_sleeps"] = sum(sleeps.values())
            floor["machine_floor_ms"] = floor["floor_ms"] + sum(
                count * (late[5] if length <= 5 else late[10])
                for length, count in sleeps.items())
            # As measured before the lengths were told apart: every sleep charged the latency
            # of a 5 ms one.
            floor["machine_floor_5ms_only_ms"] = floor["floor_ms"] + floor["tool_sleeps"] * late[5]
            run["upgrade_floor"] = floor
        return run

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)


# ---- Floors from the trace ------------------------------------------------------------------------


def connect_floor(trace):
    """From the adaptor bound to the end of the settings read: one poll interval, then every
    report taken (each after its 5 ms wait) and the 50 ms pause before the settings read's hello.
    """
    start = next(i for i, (_, d, f) in enumerate(trace) if is_hello(d, f))
    end = next(i for i, (_, d, f) in enumerate(trace)
               if d == "esc" and is_block(f, 9) and f[2] < 16)
    segment = trace[start:end + 1]
    answers = sum(1 for _, d, _ in segment if d == "esc")
    hellos = sum(1 for _, d, f in segment if is_hello(d, f))
    floor = POLL_INTERVAL + RECEIVE_WAIT * answers + HELLO_PAUSE * (hellos - 1)
    return {"floor_ms": floor, "reports_received": answers, "hellos": hellos,
            "trace_span_ms": segment[-1][0] - segment[0][0],
            "how": "%d poll interval + %d reports x %d ms + %d hello pause x %d ms = %d ms"
                   % (POLL_INTERVAL, answers, RECEIVE_WAIT, hellos - 1, HELLO_PAUSE, floor)}


def upgrade_floor(trace):
    """From the click to the return of the Upgrade command: the settings read that keeps the
    ESC's settings, the programming, the identification that confirms the upgrade and the settings
    read that shows what the ESC holds after it; a 50 ms pause before each hello, 5 ms before
    every report taken, 5 ms at the start of every block pass, 1000 ms after each section.
    Without the identification (a tool that does not confirm), to the end of the second settle
    wait; without a settings read before or after, from the programming's hello or to the
    identification."""
    first_block = next(i for i, (_, d, f) in enumerate(trace) if d == "host" and is_block(f, 12))
    start = max(i for i in range(first_block) if is_hello(*trace[i][1:]))
    # The connection reads the settings once; a second read before the programming is the
    # upgrade's own, and the command starts with its hello.
    reads = [i for i in range(first_block) if trace[i][1] == "host" and is_block(trace[i][2], 9)]
    read_before = len(reads) >= 2
    if read_before:
        start = max(i for i in range(reads[-1]) if is_hello(*trace[i][1:]))
    last_block = max(i for i, (_, d, f) in enumerate(trace) if d == "host" and is_block(f, 4))
    # The closing (short) identification block the ESC sends after the last section.
    confirmed = next((i for i in range(last_block, len(trace))
                      if trace[i][1] == "esc" and is_block(trace[i][2], 7)
                      and trace[i][2][2] < 16), None)
    end = confirmed if confirmed is not None else \
        next(i for i in range(last_block, len(trace)) if trace[i][1] == "esc")
    # The settings read after the confirmation, to its closing block.
    read_after = next((i for i in range(end, len(trace))
                       if trace[i][1] == "host" and is_block(trace[i][2], 9)), None)
    if confirmed is not None and read_after is not None:
        end = next((i for i in range(read_after, len(trace))
                    if trace[i][1] == "esc" and is_block(trace[i][2], 9)
                    and trace[i][2][2] < 16), end)
    segment = trace[start:end + 1]
    hellos = sum(1 for _, d, f in segment if is_hello(d, f))
    answers = sum(1 for _, d, _ in segment if d == "esc")
    blocks = {code: sum(1 for _, d, f in segment if d == "host" and is_block(f, code))
              for code in (12, 4)}
    passes = blocks[12] + blocks[4]
    floor = (HELLO_PAUSE * hellos + RECEIVE_WAIT * answers + BLOCK_PASS_WAIT * passes +
             SECTION_SETTLE * 2)
    return {"floor_ms": floor, "hellos": hellos, "reports_received": answers,
            "timed_waits": hellos + answers + passes + 2,
            "blocks_code12": blocks[12], "blocks_code4": blocks[4],
            "trace_span_ms": segment[-1][0] - segment[0][0], "confirmed": confirmed is not None,
            "settings_read_before": read_before,
            "settings_read_after": confirmed is not None and read_after is not None,
            "how": "%d hellos x %d ms + %d reports x %d ms + %d block passes x %d ms + "
                   "2 sections x %d ms = %d ms"
                   % (hellos, HELLO_PAUSE, answers, RECEIVE_WAIT, passes, BLOCK_PASS_WAIT,
                      SECTION_SETTLE, floor)}


# ---- The figures ------------------------------------------------------------------------------
# Each returns its rows of the table, lines of details, and its raw runs for the JSON.


def median(values):
    return statistics.median(values)


def row(figure, measured, unit, goal, met, reference=None, ratio=None, reference_prefix=""):
    digits = {"s": 2, "ms": 1, "ms/block": 3, "MiB/s": 1, "MiB": 1, "%": 2}[unit]
    return {"figure": figure, "measured": measured, "unit": unit, "reference": reference,
            "ratio": ratio, "goal": goal, "met": met,
            "measured_text": "%.*f %s" % (digits, measured, unit),
            "reference_text": "-" if reference is None
            else "%s%.*f %s" % (reference_prefix, digits, reference, unit),
            "ratio_text": "-" if ratio is None else "%.3f" % ratio}


def figure_startup(bench, runs):
    # The first start warms the file cache and is not counted.
    log("start-up: %d starts of the tool to its first painted window" % (runs + 1))
    starts = []
    for index in range(runs + 1):
        out = bench.run([bench.bin("vestrel-bench-firstpaint"), "--", bench.bin("vestrel")],
                        env=bench.env())
        start = json.loads(out.strip().splitlines()[-1])
        if index > 0:
            starts.append(start)
        log("  start %d: mapped %.1f ms, painted %.1f ms%s" % (
            index, start["map_ms"], start["paint_ms"], " (warm-up)" if index == 0 else ""))
    paint = median([s["paint_ms"] for s in starts])
    rows = [row("start-up to first painted window (Xvfb)", paint, "ms", "< 300 ms", paint < 300)]
    details = ["start-up: window mapped after %.1f ms, first painted %.1f ms (medians of %d)" % (
        median([s["map_ms"] for s in starts]), paint, len(starts))]
    return rows, details, starts


def figure_kernels(bench, runs):
    kernels = bench.kernels(runs)
    decode = kernels["BM_DecodePackage/real_time"]["bytes_per_second"]
    raw = kernels["BM_RawEaxDecrypt/real_time"]["bytes_per_second"]
    ratio = decode / raw
    rows = [row("decoding a 1 MiB package / raw EAX-AES-256", decode / 2**20, "MiB/s", ">= 0.5",
                ratio >= 0.5, raw / 2**20, ratio, "raw EAX ")]
    time_of = lambda name: kernels[name]["real_time"]
    details = [
        "kernels: CRC-16 of a block frame %.1f ns, building a block frame %.1f ns, checking one "
        "%.1f ns" % (time_of("BM_Crc16/21"), time_of("BM_BuildBlockFrame"),
                     time_of("BM_ParseBlockFrame")),
        "decoding the 1 MiB package: %.2f ms, of which raw EAX %.2f ms; its steps alone: MD5 "
        "%.2f ms, dropping line breaks %.2f ms, hexadecimal %.2f ms" % tuple(time_of(name) for name in (
            "BM_DecodePackage/real_time", "BM_RawEaxDecrypt/real_time",
            "BM_DecodeStep_Md5/real_time", "BM_DecodeStep_RemoveLineBreaks/real_time",
            "BM_DecodeStep_HexToBytes/real_time")),
    ]
    raw_runs = {name: {"real_time": k["real_time"], "time_unit": k["time_unit"],
                       "bytes_per_second": k.get("bytes_per_second")}
                for name, k in kernels.items()}
    return rows, details, raw_runs


def figure_cpu(bench, runs):
    log("processor time: %d x %.0f s polling without an ESC" % (runs, CPU_WINDOW_S))
    no_esc = [bench.cpu_run(False, i) for i in range(runs)]
    log("processor time: %d x %.0f s idle with an ESC connected" % (runs, CPU_WINDOW_S))
    with_esc = [bench.cpu_run(True, i) for i in range(runs)]
    cpu_no_esc = median([r["cpu_percent"] for r in no_esc])
    cpu_esc = median([r["cpu_percent"] for r in with_esc])
    rows = [row("processor, polling, adaptor without ESC (20 s)", cpu_no_esc, "%", "< 1 %",
                cpu_no_esc < 1.0),
            row("processor, idle with ESC connected (20 s)", cpu_esc, "%", "< 2 %",
                cpu_esc < 2.0)]
    details = [
        "processor while polling: %.1f hellos/s without an ESC, %.1f/s with one; the emulator "
        "itself used %.2f %% and %.2f %% of a core" % (
            median([r["hellos_per_s"] for r in no_esc]),
            median([r["hellos_per_s"] for r in with_esc]),
            median([r["emulator_cpu_percent"] for r in no_esc]),
            median([r["emulator_cpu_percent"] for r in with_esc])),
        "the tool's peak resident memory while idle with an ESC: %.1f MiB" % (
            median([r["vmhwm_kib"] for r in with_esc]) / 1024)]
    return rows, details, {"no_esc": no_esc, "esc": with_esc}


def figure_connect(bench, runs):
    log("connection: %d sessions, adaptor bound to lamp lime and settings read" % runs)
    connects = []
    for i in range(runs):
        run = bench.session("connect-%d" % i, upgrade=False)
        connects.append(run)
        log("  %.1f ms (floor %d ms)" % (run["connect_ms"], run["connect_floor"]["floor_ms"]))
    # Each run's ratio is taken with its own floor, then the median.
    ratio = median([r["connect_ms"] / r["connect_floor"]["floor_ms"] for r in connects])
    measured = median([r["connect_ms"] for r in connects])
    floor = median([r["connect_floor"]["floor_ms"] for r in connects])
    rows = [row("adaptor bound -> lamp lime, settings read", measured, "ms", "<= 1.10",
                ratio <= 1.10, floor, ratio)]
    details = [
        "connection floor: " + connects[len(connects) // 2]["connect_floor"]["how"],
        "lamp lime %.1f ms after the adaptor was bound (hello and identification; floor %d ms)"
        % (median([r["lime_after_bound_ms"] for r in connects]), POLL_INTERVAL + 5 * RECEIVE_WAIT)]
    return rows, details, connects


def figure_upgrade(bench, runs):
    log("upgrade: %d sessions, 64 KiB + 16 KiB release" % runs)
    upgrades = []
    for i in range(runs):
        run = bench.session("upgrade-%d" % i, upgrade=True)
        upgrades.append(run)
        log("  %.0f ms (floor %d ms), peak %.1f MiB" % (
            run["upgrade_ms"], run["upgrade_floor"]["floor_ms"], run["vmhwm_kib"] / 1024))
    ratio = median([r["upgrade_ms"] / r["upgrade_floor"]["floor_ms"] for r in upgrades])
    measured = median([r["upgrade_ms"] for r in upgrades])
    floor = median([r["upgrade_floor"]["floor_ms"] for r in upgrades])
    peak = median([r["vmhwm_kib"] for r in upgrades]) / 1024
    middle = upgrades[len(upgrades) // 2]["upgrade_floor"]
    blocks = middle["blocks_code12"] + middle["blocks_code4"]
    # The headline: what the tool adds per block beyond the link's fixed waits and the machine's
    # own wake-up latency in each of its sleeps, taken per run.
    def blocks_of(r):
        return r["upgrade_floor"]["blocks_code12"] + r["upgrade_floor"]["blocks_code4"]

    added = median([(r["upgrade_ms"] - r["upgrade_floor"]["machine_floor_ms"]) / blocks_of(r)
                    for r in upgrades])
    added_5ms_only = median([(r["upgrade_ms"] - r["upgrade_floor"]["machine_floor_5ms_only_ms"]) /
                             blocks_of(r) for r in upgrades])
    cpu_per_block = median([r["upgrade_cpu_s"] * 1000 / blocks_of(r) for r in upgrades])
    rows = [row("upgrade, the tool's time per block beyond the machine's sleeps", added,
                "ms/block", "<= 0.10", added <= 0.10),
            row("upgrade, processor time per block", cpu_per_block, "ms/block", "<= 0.20",
                cpu_per_block <= 0.20),
            row("upgrade 64 KiB + 16 KiB, wall time", measured / 1000, "s", "<= 1.05",
                ratio <= 1.05, floor / 1000, ratio),
            row("peak resident memory during an upgrade", peak, "MiB", "< 80 MiB", peak < 80)]
    machine_floor = median([r["upgrade_floor"]["machine_floor_ms"] for r in upgrades])
    # The trace's span of the command on the emulator's clock, with the pause before its first
    # hello (and the settle after the last acknowledgement when nothing confirms the upgrade).
    traced_ms = middle["trace_span_ms"] + HELLO_PAUSE + (0 if middle["confirmed"]
                                                         else SECTION_SETTLE)
    details = [
        "upgrade floor: " + middle["how"],
        "upgrade: %d blocks, %.2f ms above the floor per block; the tool's processor time during "
        "the upgrade %.1f s; resident memory %.1f MiB before it" % (
            blocks, (measured - floor) / blocks, median([r["upgrade_cpu_s"] for r in upgrades]),
            median([r["rss_before_upgrade_kib"] for r in upgrades]) / 1024),
        "plain sleeps of this machine (1 us timer slack, as the tool sleeps) of 5 and 10 ms "
        "lasted %.3f and %.3f ms around the upgrades: the tool slept %d times to a deadline (the "
        "link has %d fixed waits; one 10 ms sleep covers the two of a block answered in time), "
        "and with each sleep as late as a plain one of its length (10 ms for the longer ones) the "
        "upgrade would take %.2f s (ratio %.3f); the tool adds %.3f ms per block beyond that (%.3f "
        "with every sleep charged the 5 ms sleep's latency)" % (
            median([r["upgrade_floor"]["machine_sleep_5ms_ms"] for r in upgrades]),
            median([r["upgrade_floor"]["machine_sleep_10ms_ms"] for r in upgrades]),
            middle["tool_sleeps"], middle["timed_waits"], machine_floor / 1000,
            machine_floor / floor, added, added_5ms_only),
        "cross-check with the emulator's clock: its trace puts %.2f s between the first hello "
        "and %s; with the 50 ms pause before%s, %.2f s, against %.2f s timed in the tool (the "
        "rest is the rules, the catalogue query, decoding, the upgrade record and the closing "
        "message)" % (
            middle["trace_span_ms"] / 1000,
            "the end of the settings read after the upgrade" if middle["settings_read_after"]
            else "the end of the identification that confirms the upgrade" if middle["confirmed"]
            else "the last acknowledgement",
            "" if middle["confirmed"] else " and the 1000 ms settle after", traced_ms / 1000,
            upgrades[len(upgrades) // 2]["upgrade_ms"] / 1000),
        "inside the tool during the upgrade: its 10 ms sleeps (answer and pause) lasted %.3f ms "
        "on average, and %.3f ms per block went by outside any wait (building, sending and "
        "checking frames, the progress bar)" % (
            median([r["upgrade_waits"]["10"]["mean_ms"] for r in upgrades]),
            median([(r["upgrade_ms"] - r["upgrade_wait_ms"]) / blocks for r in upgrades]))]
    # The trace spans every exchange of the command; what the tool takes beyond it is its fixed
    # work, about 10 ms here. Much more means an exchange the floor does not count, whose waits
    # would pass for the tool's overhead.
    untraced_ms = upgrades[len(upgrades) // 2]["upgrade_ms"] - traced_ms
    if untraced_ms > 50:
        details.append("WARNING: the tool took %.0f ms more than the trace spans; the floor may "
                       "miss an exchange of the command" % untraced_ms)
    return rows, details, upgrades


FIGURES = {"startup": figure_startup, "kernels": figure_kernels, "cpu": figure_cpu,
           "connect": figure_connect, "upgrade": figure_upgrade}
# Runs of each: (normal, --quick).
RUNS = {"startup": (5, 2), "kernels": (5, 3), "cpu": (3, 1), "connect": (5, 2),
        "upgrade": (3, 1)}
# Rows in this order, whichever figure made them.
ROW_ORDER = ["processor, polling", "processor, idle", "upgrade,", "upgrade 64", "adaptor bound",
             "decoding", "start-up", "peak resident"]


def print_table(rows):
    headers = ["figure", "measured", "floor or reference", "ratio", "goal", "met"]
    cells = [[r["figure"], r["measured_text"], r["reference_text"], r["ratio_text"], r["goal"],
              "yes" if r["met"] else "NO"] for r in rows]
    widths = [max(len(h), *(len(c[i]) for c in cells)) for i, h in enumerate(headers)]
    print("  ".join(h.ljust(w) for h, w in zip(headers, widths)).rstrip())
    print("  ".join("-" * w for w in widths))
    for c in cells:
        print("  ".join(v.ljust(w) for v, w in zip(c, widths)).rstrip())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", required=True, help="the build folder (Release)")
    parser.add_argument("--json", required=True, help="where to write the table as JSON")
    parser.add_argument("--quick", action="store_true",
                        help="fewer runs (1 of each long figure): for trying the bench out")
    parser.add_argument("--only", action="append", choices=sorted(FIGURES),
                        help="run only this figure (repeatable)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (traces, logs)")
    options = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        raise BenchError("no X display: run under xvfb-run (scripts/bench does)")

    bench = Bench(options.build)
    started = time.monotonic()
    try:
        bench.make_data()
        rows, details, runs = [], [], {}
        for name, figure in FIGURES.items():
            if options.only and name not in options.only:
                continue
            count = RUNS[name][1 if options.quick else 0]
            figure_rows, figure_details, runs[name] = figure(bench, count)
            rows += figure_rows
            details += figure_details
        rows.sort(key=lambda r: next(i for i, p in enumerate(ROW_ORDER)
                                     if r["figure"].startswith(p)))
        load = os.getloadavg()
        details.append("load average at the end: %.2f %.2f %.2f on %d processors; the bench took "
                       "%.0f s" % (load[0], load[1], load[2], os.cpu_count(),
                                   time.monotonic() - started))

        print()
        print_table(rows)
        print()
        for line in details:
            print("- " + line)

        table = {
            "rows": [{k: r[k] for k in ("figure", "measured", "unit", "reference", "ratio",
                                        "goal", "met")} for r in rows],
            "details": details,
            "runs": runs,
            "machine": {"load_average": load, "processors": os.cpu_count()},
        }
        os.makedirs(os.path.dirname(os.path.abspath(options.json)), exist_ok=True)
        with open(options.json, "w") as file:
            json.dump(table, file, indent=1)
        print("\nwritten: " + options.json)
        return 0 if all(r["met"] for r in rows) else 1
    finally:
        if options.keep:
            log("work folder kept: " + bench.work)
        else:
            bench.close()


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BenchError as error:
        print("bench: " + str(error), file=sys.stderr)
        sys.exit(2)
