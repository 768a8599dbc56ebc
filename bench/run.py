#!/usr/bin/env python3
"""make bench: the receive path measured beside the limits of this machine.

Every figure is a median over repeats taken in this run, and every ratio is
computed from figures of this run. The desktop side is nivra-benchhost (the
facade in a process of its own, so that its memory is the receiver's alone),
the sending side is nivra-send, connections go to 127.0.0.1 only, and the
data is generated here. Writes results.md and results.json to --out.
"""

import argparse
import json
import os
import random
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

MiB = 1 << 20
GiB = 1 << 30
PASSWORD = "bench password"
# The sender's busy share (its CPU time over the upload's time) from which it
# is taken as the upload's limit: nearly a core of its own, nothing to spare.
SENDER_LIMIT = 0.9


def log(*parts):
    print("bench:", *parts, file=sys.stderr, flush=True)


def median(values):
    return statistics.median(values) if values else float("nan")


def mbps(size, seconds):
    return size / seconds / 1e6


def sync():
    subprocess.run(["sync"], check=True)


def settle(work):
    """Brings the disk and the page cache to one state before a timed step.

    Everything written is flushed, and 1 GiB of page cache is freed just
    before the step: a step that writes 1 GiB into new pages then takes them
    from that, whichever step runs first. Without it, the step that follows
    the deletion of another step's output gets that output's pages for free,
    while the other waits for the kernel to reclaim memory (on this kind of
    machine a first 1 GiB of plain writes ran at 0.5 GB/s, the next at 4.3)."""
    sync()
    scratch = Path(work) / "settle.bin"
    block = bytes(4 * MiB)
    with open(scratch, "wb") as out:
        for _ in range(GiB // len(block)):
            out.write(block)
    os.unlink(scratch)
    sync()


def timed(argv, **kwargs):
    """Wall seconds of one command, which must succeed."""
    started = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kwargs)
    return time.perf_counter() - started


# ---------------------------------------------------------------- bench data

def write_random(path, size, rng):
    with open(path, "wb") as out:
        left = size
        while left:
            piece = min(left, 4 * MiB)
            out.write(rng.randbytes(piece))
            left -= piece


def write_jpeg_like(path, size, rng):
    """A JPEG's frame around random (incompressible) bytes: what a photo
    looks like to a content-type detector and to a compressor."""
    soi_app0 = bytes.fromhex("ffd8ffe000104a46494600010100000100010000")
    eoi = bytes.fromhex("ffd9")
    with open(path, "wb") as out:
        out.write(soi_app0)
        out.write(rng.randbytes(size - len(soi_app0) - len(eoi)))
        out.write(eoi)


# ---------------------------------------------------------------- processes

class Host:
    """One nivra-benchhost with a home of its own."""

    def __init__(self, binary, home, settings=None):
        self.home = Path(home)
        for sub in ["Documents", ".config", ".local/share", ".cache"]:
            (self.home / sub).mkdir(parents=True, exist_ok=True)
        # The facade locks itself after minutes without input, and nothing
        # here gives any: a long benchmark must not find its vault locked.
        # The file the facade would write itself, when the benchmark has none.
        settings = settings or "maxFileSizeBytes = 3000000000\nmaxFileCount = 1000\ndefaultPort = 53320\n"
        (self.home / ".config" / "desktop-settings.toml").write_text(settings + "idleLockMinutes = 0\n")
        self.env = dict(os.environ)
        self.env.update({
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_STATE_HOME": str(self.home / ".local/state"),
            "XDG_DOCUMENTS_DIR": str(self.home / "Documents"),
        })
        self.proc = subprocess.Popen([str(binary)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=self.env, text=True, bufsize=1)

    def call(self, cmd, **args):
        args["cmd"] = cmd
        self.proc.stdin.write(json.dumps(args) + "\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError(f"benchhost ended during {cmd}")
        reply = json.loads(line)
        if not reply.get("ok"):
            raise RuntimeError(f"benchhost {cmd}: {reply}")
        return reply

    @property
    def pid(self):
        return self.proc.pid

    def close(self):
        try:
            self.call("quit")
        except Exception:  # noqa: BLE001 - the host is going anyway
            pass
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def cpu_seconds(pid):
    """User and system time of a running process, its ended threads included."""
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children_cpu_seconds():
    """User and system time of this driver's ended children."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


class CpuTrace:
    """A running process's CPU time (user and system, all its threads, ended
    ones included), read every 2 ms on the steady clock the receiver's events
    use, so that the part spent between two of them can be told."""

    def __init__(self, pid):
        self.pid = pid
        self.samples = []  # (monotonic ns, CPU seconds)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.is_set():
            try:
                used = cpu_seconds(self.pid)
            except (OSError, IndexError):
                return  # the process is gone
            self.samples.append((time.monotonic_ns(), used))
            time.sleep(0.002)

    def stop(self):
        self.stopping.set()
        self.thread.join()

    def at(self, ns):
        """CPU seconds by the steady-clock time `ns` (the last reading before it)."""
        return max((cpu for at, cpu in self.samples if at <= ns), default=0.0)


def send(sender, server, paths, title, traces=None):
    """nivra-send to the host's running server; the report of the run. With
    `traces`, the sender's CPU trace is added to it."""
    argv = [str(sender), "--address", "127.0.0.1", "--port", str(server["port"]), "--pin", server["pin"],
            "--fingerprint", server["fingerprint"], "--title", title, "--json"] + [str(p) for p in paths]
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    trace = CpuTrace(proc.pid) if traces is not None else None
    try:
        out, err = proc.communicate(timeout=1800)
    finally:
        if trace:
            trace.stop()
            traces.append(trace)
    if proc.returncode != 0:
        raise RuntimeError(f"nivra-send exited {proc.returncode}: {err[-2000:]}")
    return json.loads(out)


def upload(host, sender, paths, title, traces=None):
    """One batch through the real receiver; the timed transfer events."""
    server = host.call("start")
    send(sender, server, paths, title, traces)
    events = host.call("wait", count=len(paths), timeout=1800)
    host.call("stop")
    if events["failed"]:
        raise RuntimeError(f"{events['failed']} files failed to arrive")
    return events["events"]


class SyncProbe:
    """Measures the disk's own sync latency while a benchmark runs: every
    20 ms a 4 KiB write and fdatasync of a file of its own, beside the vault."""

    def __init__(self, directory):
        self.path = directory / "sync-probe"
        self.samples = []  # (monotonic ns at the start, latency ms)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        fd = os.open(self.path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        block = os.urandom(4096)
        try:
            while not self.stopping.wait(0.02):
                start = time.monotonic_ns()
                os.pwrite(fd, block, 0)
                os.fdatasync(fd)
                self.samples.append((start, (time.monotonic_ns() - start) / 1e6))
        finally:
            os.close(fd)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stopping.set()
        self.thread.join()
        self.path.unlink(missing_ok=True)

    def mean_between(self, start_ns, end_ns):
        inside = [ms for at, ms in self.samples if start_ns <= at <= end_ns]
        return statistics.fmean(inside) if inside else float("nan")


def file_spans(events):
    """(file-receiving, file-received) steady-clock times of each stored
    upload, in the order they were stored. Uploads of one batch may overlap,
    so the two events of a file pair up by its id."""
    starts, spans = {}, []
    for name, ns, file_id in events:
        if name == "file-receiving":
            starts[file_id] = ns
        elif name == "file-received":
            spans.append((starts.pop(file_id), ns))
    return spans


def batch_seconds(spans):
    """From the batch's first request checked to its last file stored."""
    return (max(end for _, end in spans) - min(start for start, _ in spans)) / 1e9


def append_sync_ms(directory, count):
    """The times, in ms, to append 64 KiB to a file and fdatasync it, `count`
    times in `directory`: what one synced write of a small file costs on that
    disk."""
    path = Path(directory) / "append-probe"
    block = os.urandom(64 * 1024)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_APPEND, 0o600)
    samples = []
    try:
        for _ in range(count):
            start = time.perf_counter_ns()
            os.write(fd, block)
            os.fdatasync(fd)
            samples.append((time.perf_counter_ns() - start) / 1e6)
    finally:
        os.close(fd)
        path.unlink()
    return samples


def cores():
    """The cores this run may use (as nproc counts them)."""
    return len(os.sched_getaffinity(0))


def peak_above_idle(host, action):
    """Runs `action` with the host's peak memory lowered to its present size
    first; (result, peak above idle in MiB)."""
    host.call("reset-peak")
    idle = host.call("memory")["rssKiB"]
    result = action()
    peak = host.call("memory")["hwmKiB"]
    return result, (peak - idle) / 1024


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    """Debian's nginx as a plain HTTPS upload server: WebDAV PUT over TLS
    with an RSA 2048 certificate, on 127.0.0.1."""

    def __init__(self, work):
        self.dir = Path(work) / "nginx"
        (self.dir / "root").mkdir(parents=True, exist_ok=True)
        (self.dir / "tmp").mkdir(exist_ok=True)
        self.cert, self.key = self.dir / "cert.pem", self.dir / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", str(self.key), "-out", str(self.cert)],
                       check=True, capture_output=True)
        self.port = free_port()
        user = "user root;\n" if os.geteuid() == 0 else ""
        conf = f"""{user}worker_processes 1;
daemon off;
pid {self.dir}/nginx.pid;
error_log {self.dir}/error.log warn;
events {{ worker_connections 64; }}
http {{
  access_log off;
  client_body_temp_path {self.dir}/tmp;
  proxy_temp_path {self.dir}/tmp;
  fastcgi_temp_path {self.dir}/tmp;
  uwsgi_temp_path {self.dir}/tmp;
  scgi_temp_path {self.dir}/tmp;
  server {{
    listen 127.0.0.1:{self.port} ssl;
    ssl_certificate {self.cert};
    ssl_certificate_key {self.key};
    ssl_protocols TLSv1.2 TLSv1.3;
    root {self.dir}/root;
    client_max_body_size 0;
    location / {{
      dav_methods PUT DELETE;
      create_full_put_path on;
    }}
  }}
}}
"""
        (self.dir / "nginx.conf").write_text(conf)
        self.proc = subprocess.Popen(["nginx", "-p", str(self.dir), "-c", str(self.dir / "nginx.conf"),
                                      "-e", str(self.dir / "error.log")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("nginx did not start: " + (self.dir / "error.log").read_text())

    def put(self, path):
        """MB/s of `curl -T` from the request's first byte to the answer, and
        the TLS suite the two agreed."""
        target = self.dir / "root" / path.name
        if target.exists():
            target.unlink()
        done = subprocess.run(
            ["curl", "-sS", "-v", "--fail", "--cacert", str(self.cert), "-T", str(path), "-o", "/dev/null",
             "-w", "%{time_pretransfer} %{time_total} %{size_upload}",
             f"https://127.0.0.1:{self.port}/{path.name}"],
            capture_output=True, text=True, check=True)
        pretransfer, total, size = done.stdout.split()
        if int(float(size)) != path.stat().st_size or target.stat().st_size != path.stat().st_size:
            raise RuntimeError("nginx stored a different size")
        suite = re.search(r"SSL connection using (\S+ / \S+)", done.stderr)
        return mbps(path.stat().st_size, float(total) - float(pretransfer)), suite.group(1) if suite else "?"

    def cpu_seconds(self):
        """CPU time of nginx's master and workers so far."""
        pids = [self.proc.pid] + [int(p) for p in
                                  Path(f"/proc/{self.proc.pid}/task/{self.proc.pid}/children").read_text().split()]
        return sum(cpu_seconds(pid) for pid in pids)

    def sync_stored(self, path):
        """Seconds to bring what nginx stored to the disk."""
        started = time.perf_counter()
        fd = os.open(self.dir / "root" / path.name, os.O_RDONLY)
        try:
            os.fdatasync(fd)
        finally:
            os.close(fd)
        return time.perf_counter() - started

    def close(self):
        self.proc.send_signal(signal.SIGQUIT)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def dd_urandom(path):
    """MB/s of dd writing 1 GiB from /dev/urandom with conv=fdatasync."""
    done = subprocess.run(["dd", "if=/dev/urandom", f"of={path}", "bs=1M", "count=1024", "conv=fdatasync"],
                          capture_output=True, text=True, check=True)
    seconds = float(re.search(r"copied, ([0-9.]+) s", done.stderr).group(1))
    os.unlink(path)
    return mbps(GiB, seconds)


def dd_zero_direct(path):
    """MB/s the disk takes 1 GiB at, bypassing the page cache: the ceiling of
    any durable write."""
    done = subprocess.run(["dd", "if=/dev/zero", f"of={path}", "bs=4M", "count=256", "oflag=direct",
                           "conv=fdatasync"], capture_output=True, text=True, check=True)
    seconds = float(re.search(r"copied, ([0-9.]+) s", done.stderr).group(1))
    os.unlink(path)
    return mbps(GiB, seconds)


def argon2_cli_ms():
    """ms of the argon2 command-line tool with the parameters of unlock."""
    started = time.perf_counter()
    subprocess.run(["argon2", "benchsaltsalt", "-id", "-t", "3", "-m", "16", "-p", "4", "-l", "32", "-r"],
                   input=PASSWORD.encode(), check=True, stdout=subprocess.DEVNULL)
    return (time.perf_counter() - started) * 1000


# ---------------------------------------------------------------- benchmarks

def bench_large(args, work, big):
    """One 1 GiB upload, its export and its deletion, each beside its
    reference, repeated; nginx in the same rounds."""
    host = Host(args.benchhost, work / "home-large")
    nginx = Nginx(work)
    rows = {k: [] for k in ["nivra", "rss", "gcm", "sha", "limit", "pipeline", "nginx", "nginxSynced", "disk",
                            "export", "exportRss", "cp", "delete", "dd", "load", "receiverCpu", "senderCpu",
                            "nginxCpu", "curlCpu", "senderBusy", "senderBusyEstimate", "progressPerSecond"]}
    half = cores() / 2
    suite = "?"
    try:
        host.call("create", password=PASSWORD)
        for r in range(args.repeats):
            # The limits just before and just after the upload, so that a
            # busy moment of the machine weighs on both sides alike.
            before = host.call("crypto", seconds=0.5)
            settle(work)
            cpu, sent = cpu_seconds(host.pid), children_cpu_seconds()
            traces = []
            events, rss = peak_above_idle(host, lambda: upload(host, args.sender, [big], f"Large {r}", traces))
            rows["receiverCpu"].append(cpu_seconds(host.pid) - cpu)
            rows["senderCpu"].append(children_cpu_seconds() - sent)
            (start, end), = file_spans(events)
            rows["nivra"].append(mbps(GiB, (end - start) / 1e9))
            # The page's byte reports: at most ten a second per batch. The
            # first comes with the first bytes, so n of them 100 ms apart
            # span (n - 1) × 100 ms: the rate is taken from the first to the
            # last (n reports over the upload's time would read 10.1 a second
            # for 8 reports in an upload of 0.79 s).
            reports = [ns for name, ns, _ in events if name == "file-progress"]
            rows["progressPerSecond"].append(
                (len(reports) - 1) / ((reports[-1] - reports[0]) / 1e9) if len(reports) > 1 else 0.0)
            rows["rss"].append(rss)
            after = host.call("crypto", seconds=0.5)
            gcm = (before["gcmMBps"] + after["gcmMBps"]) / 2
            sha = (before["sha256MBps"] + after["sha256MBps"]) / 2
            rows["gcm"].append(gcm)
            rows["sha"].append(sha)
            rows["limit"].append(1 / (1 / gcm + 1 / sha + 1 / gcm))
            # How busy the sender was while it uploaded: its CPU time between
            # the receiver's first and last event of the upload, over the
            # upload's time. Near 1, the peer is the limit. The estimate
            # beside it takes the whole run's CPU time less 1 GiB at the
            # SHA-256 rate just measured for the hashing before
            # prepare-upload, so it also counts what reading the file for
            # that hashing cost.
            trace, = traces
            rows["senderBusy"].append((trace.at(end) - trace.at(start)) / ((end - start) / 1e9))
            rows["senderBusyEstimate"].append((rows["senderCpu"][-1] - GiB / (sha * 1e6)) / ((end - start) / 1e9))

            settle(work)
            cpu, sent = nginx.cpu_seconds(), children_cpu_seconds()
            rate, suite = nginx.put(big)
            rows["nginxCpu"].append(nginx.cpu_seconds() - cpu)
            rows["curlCpu"].append(children_cpu_seconds() - sent)
            rows["nginx"].append(rate)
            synced = nginx.sync_stored(big)
            rows["nginxSynced"].append(mbps(GiB, GiB / rate / 1e6 + synced))

            folder = next(f for f in host.call("folders")["folders"] if f["name"] == f"Large {r}")
            file_id = host.call("files", folder=folder["id"], ids=True)["ids"][0]
            settle(work)
            exported, rss = peak_above_idle(host, lambda: host.call("export", ids=[file_id]))
            rows["export"].append(mbps(GiB, exported["ms"] / 1000))
            rows["exportRss"].append(rss)
            for path in exported["paths"]:
                os.unlink(path)
            copy = work / "copy.bin"
            settle(work)
            rows["cp"].append(mbps(GiB, timed(["cp", str(big), str(copy)])))
            os.unlink(copy)

            settle(work)
            deleted = host.call("delete", ids=[file_id])
            rows["delete"].append(mbps(GiB, deleted["ms"] / 1000))
            settle(work)
            rows["dd"].append(dd_urandom(work / "dd.bin"))
            settle(work)
            rows["disk"].append(dd_zero_direct(work / "disk.bin"))
            # P: a pipeline whose stages (hashing, sealing, writing) each have
            # a core of their own, on the half of the machine the sender
            # leaves, runs at its slowest stage.
            rows["pipeline"].append(min(gcm, sha, rows["disk"][-1], half * rows["limit"][-1]))
            rows["load"].append(os.getloadavg()[0])
            log(f"large round {r + 1}/{args.repeats}: nivra {rows['nivra'][-1]:.0f} MB/s "
                f"({rows['progressPerSecond'][-1]:.1f} byte reports/s, receiver CPU {rows['receiverCpu'][-1]:.2f} s) "
                f"(L {rows['limit'][-1]:.0f}, P {rows['pipeline'][-1]:.0f}, sender busy {rows['senderBusy'][-1]:.2f}"
                f"{': the limit' if rows['senderBusy'][-1] >= SENDER_LIMIT else ''}, "
                f"estimate {rows['senderBusyEstimate'][-1]:.2f}), nginx {rows['nginx'][-1]:.0f} MB/s, "
                f"export {rows['export'][-1]:.0f} vs cp {rows['cp'][-1]:.0f}, "
                f"delete {rows['delete'][-1]:.0f} vs dd {rows['dd'][-1]:.0f}, disk {rows['disk'][-1]:.0f}, "
                f"load {rows['load'][-1]:.1f}")
    finally:
        nginx.close()
        host.close()
    # Each ratio is the median of the rounds' own ratios: both sides of one
    # round met the same moment of the machine.
    ratios = {name: median([a / b for a, b in zip(rows[top], rows[bottom])])
              for name, (top, bottom) in {"limit": ("nivra", "limit"), "pipeline": ("nivra", "pipeline"),
                                          "nginx": ("nivra", "nginx"),
                                          "cp": ("export", "cp"), "dd": ("delete", "dd")}.items()}
    # Memory is judged by its worst round: a later round's idle size already
    # holds what the allocator kept from the round before.
    worst = {"rssMax": max(rows["rss"]), "exportRssMax": max(rows["exportRss"])}
    return ({k: median(v) for k, v in rows.items()} | worst |
            {"tlsSuite": suite, "cores": cores(), "ratios": ratios, "samples": rows})


def bench_small(args, work, small):
    """One batch of many small files, repeated, each in a fresh vault, beside
    the disk's own synced append in the vault's directory."""
    rates, firsts, lasts, split, syncs, limits = [], [], [], [], [], []
    count = len(small)
    for r in range(args.small_repeats):
        settings = f"maxFileSizeBytes = 3000000000\nmaxFileCount = {count}\ndefaultPort = 53320\n"
        home = work / f"home-small-{r}"
        host = Host(args.benchhost, home, settings=settings)
        vault_dir = home / ".local/share/Nivra"
        try:
            host.call("create", password=PASSWORD)
            sync()
            appends = append_sync_ms(vault_dir, 200)
            if args.sync_probe:
                with SyncProbe(work) as probe:
                    spans = file_spans(upload(host, args.sender, small, "Small"))
            else:
                probe, spans = None, file_spans(upload(host, args.sender, small, "Small"))
            appends += append_sync_ms(vault_dir, 200)
        finally:
            host.close()
        if len(spans) != count:
            raise RuntimeError(f"{len(spans)} of {count} small files arrived")
        # t: the median synced append of 64 KiB, 200 times just before the
        # batch and 200 just after it. A file costs two such writes (its blob,
        # then its row), so one at a time the disk allows S = 1 / (2 t).
        syncs.append(median(appends))
        limits.append(1000 / (2 * syncs[-1]))
        # A file's time is the time between its being stored and the one
        # before it: the batch's rate, whether or not uploads overlap.
        ends = [min(start for start, _ in spans)] + sorted(end for _, end in spans)
        per_file = [(b - a) / 1e6 for a, b in zip(ends, ends[1:])]
        rates.append(count / batch_seconds(spans))
        firsts.append(statistics.fmean(per_file[:200]))
        lasts.append(statistics.fmean(per_file[-200:]))
        # Where a turn's time went: storing (request checked to file stored)
        # and the rest (answer, the sender's next request, its parsing); with
        # overlapping uploads the rest can be negative.
        spans.sort()
        stores = [(end - start) / 1e6 for start, end in spans]
        gaps = [(start - before) / 1e6 for (_, before), (start, _) in zip(spans, spans[1:])]
        split.append({"storeFirstMs": statistics.fmean(stores[:200]), "storeLastMs": statistics.fmean(stores[-200:]),
                      "gapFirstMs": statistics.fmean(gaps[:200]), "gapLastMs": statistics.fmean(gaps[-200:])})
        if probe:
            split[-1]["diskSyncFirstMs"] = probe.mean_between(spans[0][0], spans[199][1])
            split[-1]["diskSyncLastMs"] = probe.mean_between(spans[-200][0], spans[-1][1])
            log(f"small round {r + 1}: the disk's own 4 KiB sync took {split[-1]['diskSyncFirstMs']:.2f} ms "
                f"during the first 200 files, {split[-1]['diskSyncLastMs']:.2f} ms during the last 200")
        log(f"small round {r + 1}/{args.small_repeats}: {rates[-1]:.0f} files/s = {rates[-1] / limits[-1]:.2f} x S "
            f"(t {syncs[-1]:.3f} ms, S {limits[-1]:.0f} files/s), "
            f"first 200 {firsts[-1]:.2f} ms, last 200 {lasts[-1]:.2f} ms "
            f"(storing {split[-1]['storeFirstMs']:.2f} -> {split[-1]['storeLastMs']:.2f} ms, "
            f"between {split[-1]['gapFirstMs']:.2f} -> {split[-1]['gapLastMs']:.2f} ms)")
        shutil.rmtree(home, ignore_errors=True)
    ratios = [b / a for a, b in zip(firsts, lasts)]
    return {"filesPerSecond": median(rates), "firstMs": median(firsts), "lastMs": median(lasts),
            "ratio": median(ratios), "appendSyncMs": median(syncs), "limit": median(limits),
            "ratioToLimit": median([a / b for a, b in zip(rates, limits)]),
            "samples": {"filesPerSecond": rates, "firstMs": firsts, "lastMs": lasts, "split": split,
                        "appendSyncMs": syncs, "limit": limits}}


def bench_unlock_and_listing(args, work):
    host = Host(args.benchhost, work / "home-listing")
    try:
        host.call("create", password=PASSWORD)
        verify, cli = [], []
        for _ in range(args.unlock_repeats):
            host.call("lock")
            verify.append(host.call("verify", password=PASSWORD)["ms"])
            cli.append(argon2_cli_ms())
        log(f"unlock: VerifyPassword {median(verify):.0f} ms, argon2 {median(cli):.0f} ms")

        seeded = host.call("seed", password=PASSWORD, folders=100, files=100_000, largestFolder=1000)
        folder_ms, files_ms = [], []
        for _ in range(args.listing_repeats):
            listed = host.call("folders")
            folder_ms.append(listed["ms"])
            if len(listed["folders"]) != 100 or sum(f["files"] for f in listed["folders"]) != 100_000:
                raise RuntimeError("the seeded folders did not list")
            middle = listed["folders"][50]["id"]
            files = host.call("files", folder=middle)
            files_ms.append(files["ms"])
            if files["count"] != 1000:
                raise RuntimeError("the seeded folder did not list")
        log(f"listing: folders {median(folder_ms):.1f} ms, files {median(files_ms):.1f} ms")
    finally:
        host.close()
    return ({"verifyMs": median(verify), "argon2Ms": median(cli), "ratio": median([a / b for a, b in zip(verify, cli)]),
             "samples": {"verifyMs": verify, "argon2Ms": cli}},
            {"foldersMs": median(folder_ms), "filesMs": median(files_ms), "seedMs": seeded["ms"],
             "samples": {"foldersMs": folder_ms, "filesMs": files_ms}})


def bench_zip(args, work, photos):
    host = Host(args.benchhost, work / "home-zip")
    size = sum(p.stat().st_size for p in photos)
    nivra, rss, ref = [], [], []
    try:
        host.call("create", password=PASSWORD)
        upload(host, args.sender, photos, "Photos")
        folder = next(f for f in host.call("folders")["folders"] if f["name"] == "Photos")
        for r in range(args.repeats):
            settle(work)
            zipped, peak = peak_above_idle(host, lambda: host.call("zip", folders=[folder["id"]], files=[]))
            nivra.append(mbps(size, zipped["ms"] / 1000))
            rss.append(peak)
            for path in zipped["paths"]:
                os.unlink(path)
            out = work / "photos.zip"
            settle(work)
            ref.append(mbps(size, timed(["zip", "-1", "-q", "-j", str(out)] + [str(p) for p in photos])))
            os.unlink(out)
            log(f"zip round {r + 1}/{args.repeats}: nivra {nivra[-1]:.0f} MB/s, zip -1 {ref[-1]:.0f} MB/s")
    finally:
        host.close()
    return {"nivra": median(nivra), "zip": median(ref), "rss": median(rss), "rssMax": max(rss),
            "ratio": median([a / b for a, b in zip(nivra, ref)]),
            "samples": {"nivra": nivra, "zip": ref, "rss": rss}}


# The grown vault: a million files in a thousand folders, one of them of
# 100,000 files, and 100,000 free regions left by deletions.
GROWN = {"folders": 1000, "files": 1_000_000, "largestFolder": 100_000, "freeRegions": 100_000}
GROWTH_SETTINGS = "maxFileSizeBytes = 3000000000\nmaxFileCount = 2000\ndefaultPort = 53320\n"


def grown_vault(args, work):
    """Builds the grown vault once: its rows written straight into the
    database while the facade is locked, over a sparse vault of the matching
    size, then unlocked once so that the facade's migrations have run. The
    home, the id of its folder of 100,000 files and the seeding's figures."""
    home = work / "home-grown"
    host = Host(args.benchhost, home, settings=GROWTH_SETTINGS)
    try:
        host.call("create", password=PASSWORD)
        seeded = host.call("seed", password=PASSWORD, **GROWN)
        if not seeded.get("unlocked"):
            raise RuntimeError("the grown vault did not unlock")
        folders = [f for f in host.call("folders")["folders"] if f["files"]]
        largest = max(folders, key=lambda f: f["files"])
        if (len(folders) != GROWN["folders"] or sum(f["files"] for f in folders) != GROWN["files"]
                or largest["files"] != GROWN["largestFolder"]):
            raise RuntimeError("the grown vault did not list as seeded")
        host.call("lock")
    finally:
        host.close()
    db = home / ".local/share/Nivra/.nivra.db"
    seeded["databaseMiB"] = db.stat().st_size / MiB
    log(f"grown vault: {seeded['ms'] / 1000:.1f} s to write the rows, {seeded['unlockMs'] / 1000:.1f} s for the "
        f"first unlock, database {seeded['databaseMiB']:.0f} MiB, vault {seeded['vaultBytes'] / GiB:.0f} GiB sparse")
    return home, largest["id"], seeded


def growth_round(args, home, small, listed_folder):
    """The costs that may grow with the vault, measured through the facade on
    the vault in `home` (fresh when `listed_folder` is None: then the folder
    listed is the batch's own). {figure: value} of one round."""
    fresh = listed_folder is None
    host = Host(args.benchhost, home, settings=GROWTH_SETTINGS)
    figures = {}
    try:
        if fresh:
            host.call("create", password=PASSWORD)
        else:
            host.call("verify", password=PASSWORD)
        unlocks = []
        for _ in range(5):
            host.call("lock")
            sync()
            unlocks.append(host.call("verify", password=PASSWORD)["ms"])
        figures["unlockMs"] = median(unlocks)

        stores = []
        for n in range(5):
            sync()
            (start, end), = file_spans(upload(host, args.sender, [small[n]], f"One small file {n}"))
            stores.append((end - start) / 1e6)
        figures["storeMs"] = median(stores)

        sync()
        spans = file_spans(upload(host, args.sender, small, "Small files"))
        if len(spans) != len(small):
            raise RuntimeError(f"{len(spans)} of {len(small)} small files arrived")
        figures["batchSeconds"] = batch_seconds(spans)

        folders = []
        for _ in range(args.listing_repeats):
            listed = host.call("folders")
            folders.append(listed["ms"])
        figures["foldersMs"] = median(folders)
        batch = next(f for f in listed["folders"] if f["name"] == "Small files")
        wanted, expected = (batch["id"], len(small)) if fresh else (listed_folder, GROWN["largestFolder"])
        files = []
        for _ in range(args.listing_repeats):
            got = host.call("files", folder=wanted)
            if got["count"] != expected:
                raise RuntimeError(f"listed {got['count']} files of {expected}")
            files.append(got["ms"])
        figures["filesMs"] = median(files)

        ids = host.call("files", folder=batch["id"], ids=True)["ids"]
        sync()
        figures["deleteMs"] = host.call("delete", ids=ids[::2][:1000])["ms"]
    finally:
        host.close()
    return figures


def bench_growth(args, work, small):
    """The grown vault beside an empty one, round by round, each round on a
    fresh copy of the grown vault and a fresh empty vault, in alternating
    order."""
    template, largest, seeded = grown_vault(args, work)
    rounds = {"grown": [], "empty": []}
    for r in range(args.growth_repeats):
        for kind in (["empty", "grown"] if r % 2 == 0 else ["grown", "empty"]):
            home = work / f"home-growth-{kind}"
            if kind == "grown":
                # --sparse=always keeps the vault's unwritten stretch a hole.
                subprocess.run(["cp", "-a", "--sparse=always", str(template), str(home)], check=True)
            rounds[kind].append(growth_round(args, home, small, largest if kind == "grown" else None))
            shutil.rmtree(home, ignore_errors=True)
        log(f"growth round {r + 1}/{args.growth_repeats}: " + ", ".join(
            f"{k} {rounds['grown'][-1][k]:.1f} vs {rounds['empty'][-1][k]:.1f}" for k in rounds["grown"][-1]))
    shutil.rmtree(template, ignore_errors=True)
    figures = rounds["grown"][0].keys()
    return {"grown": {k: median([f[k] for f in rounds["grown"]]) for k in figures},
            "empty": {k: median([f[k] for f in rounds["empty"]]) for k in figures},
            "ratios": {k: median([g[k] / e[k] for g, e in zip(rounds["grown"], rounds["empty"])]) for k in figures},
            "seed": seeded, "samples": rounds}


HUGE = 8 * GiB
VIEW_SIZE = 2 * GiB


def repeat_gib(big, path, copies):
    """`copies` copies of the 1 GiB random file one after the other at
    `path`: the pipeline neither compresses nor deduplicates, and copying in
    the kernel is far quicker than drawing that many random bytes."""
    with open(big, "rb") as source, open(path, "wb") as out:
        for _ in range(copies):
            left = GiB
            while left:
                left -= os.copy_file_range(source.fileno(), out.fileno(), left, 0)


def bench_huge(args, work, big):
    """An upload of 8 GiB, far more than the receiver may hold in memory,
    beside an upload of 1 GiB into the same fresh vault just before it."""
    # The sender's file, then in each round a vault of 9 GiB, the settling
    # scratch file and a margin for everything else on the disk.
    needed = HUGE + (HUGE + GiB) + GiB + 2 * GiB
    free = shutil.disk_usage(work).free
    if free < needed:
        log(f"8 GiB upload skipped: {free / GiB:.0f} GiB free, it needs {needed / GiB:.0f}")
        return {"skipped": f"skipped: {free / GiB:.0f} GiB free (needs {needed / GiB:.0f})"}
    huge = work / "data" / "huge.bin"
    repeat_gib(big, huge, HUGE // GiB)
    rows = {"one": [], "huge": [], "rss": []}
    try:
        for r in range(args.huge_repeats):
            home = work / f"home-huge-{r}"
            host = Host(args.benchhost, home, settings="maxFileSizeBytes = 9000000000\nmaxFileCount = 10\n"
                                                       "defaultPort = 53320\n")
            try:
                host.call("create", password=PASSWORD)
                settle(work)
                (start, end), = file_spans(upload(host, args.sender, [big], f"One GiB {r}"))
                rows["one"].append(mbps(GiB, (end - start) / 1e9))
                settle(work)
                events, rss = peak_above_idle(host, lambda: upload(host, args.sender, [huge], f"Eight GiB {r}"))
                (start, end), = file_spans(events)
                rows["huge"].append(mbps(HUGE, (end - start) / 1e9))
                rows["rss"].append(rss)
            finally:
                host.close()
                shutil.rmtree(home, ignore_errors=True)
            log(f"huge round {r + 1}/{args.huge_repeats}: 8 GiB {rows['huge'][-1]:.0f} MB/s, "
                f"1 GiB {rows['one'][-1]:.0f} MB/s, peak RSS +{rows['rss'][-1]:.1f} MiB")
    finally:
        huge.unlink()
    return {"MBps": median(rows["huge"]), "oneGiBMBps": median(rows["one"]), "rssMax": max(rows["rss"]),
            "ratio": median([h / o for h, o in zip(rows["huge"], rows["one"])]), "samples": rows}


def bench_view(args, work, big):
    """A 2 GiB video viewed through the content route: the first range in a
    fresh session (which authenticates the whole blob first) beside one
    authenticating pass alone, seeks after it, and the memory of playing it
    through."""
    video = work / "data" / "video.bin"
    repeat_gib(big, video, VIEW_SIZE // GiB)
    host = Host(args.benchhost, work / "home-view")
    rows = {k: [] for k in ["passMs", "firstMs", "ratio", "seekMiddleMs", "seekEndMs", "playMBps", "rss"]}
    try:
        host.call("create", password=PASSWORD)
        upload(host, args.sender, [video], "View")
        folder = next(f for f in host.call("folders")["folders"] if f["name"] == "View")
        file_id = host.call("files", folder=folder["id"], ids=True)["ids"][0]
        for r in range(args.repeats):
            # Both sides read the vault from the page cache: the same bytes,
            # read just before.
            settle(work)
            passed = host.call("pass", password=PASSWORD, id=file_id)
            host.call("lock")
            host.call("verify", password=PASSWORD)
            settle(work)
            viewed, rss = peak_above_idle(host, lambda: host.call("view", id=file_id, size=VIEW_SIZE))
            rows["passMs"].append(passed["ms"])
            rows["firstMs"].append(viewed["firstMs"])
            rows["ratio"].append(viewed["firstMs"] / passed["ms"])
            rows["seekMiddleMs"].append(viewed["seekMiddleMs"])
            rows["seekEndMs"].append(viewed["seekEndMs"])
            rows["playMBps"].append(mbps(VIEW_SIZE, viewed["playMs"] / 1000))
            rows["rss"].append(rss)
            log(f"view round {r + 1}/{args.repeats}: first 64 KiB {viewed['firstMs']:.0f} ms, pass alone "
                f"{passed['ms']:.0f} ms (ratio {rows['ratio'][-1]:.2f}), seeks {viewed['seekMiddleMs']:.1f} / "
                f"{viewed['seekEndMs']:.1f} ms, playing {rows['playMBps'][-1]:.0f} MB/s, peak RSS +{rss:.1f} MiB")
    finally:
        host.close()
        video.unlink()
    return {k: median(v) for k, v in rows.items()} | {"rssMax": max(rows["rss"]), "samples": rows}


# ---------------------------------------------------------------- report

def verdict(value, target, at_most=False):
    ok = value <= target if at_most else value >= target
    return "met" if ok else "missed"


def report(out, machine, large, small, unlock, listing, zipped, growth, huge, view):
    rows = []

    def row(name, figures, ratio_text, ratio, target, at_most=False, **extra):
        rows.append({"benchmark": name, "figures": figures, "ratioText": ratio_text, "ratio": ratio,
                     "target": ("<= " if at_most else ">= ") + f"{target:g}",
                     "verdict": verdict(ratio, target, at_most), **extra})

    def figure(name, figures, ratio_text, ratio, **extra):
        # Measured and shown, with no target to meet.
        rows.append({"benchmark": name, "figures": figures, "ratioText": ratio_text, "ratio": ratio, "target": "",
                     "verdict": "figure", **extra})

    def skipped(name, why):
        rows.append({"benchmark": name, "figures": {}, "ratioText": why, "ratio": None, "target": "",
                     "verdict": "skipped"})

    n = large["cores"]
    # A sender busy for most of the upload's time had no room to go faster:
    # the upload's rate is then the sender's, and the row says so.
    sender_limited = large["senderBusy"] >= SENDER_LIMIT
    row("upload-1gib", {"MBps": large["nivra"], "P_MBps": large["pipeline"], "cores": n,
                        "halfCoresTimesL_MBps": n / 2 * large["limit"], "L_MBps": large["limit"],
                        "uploadOverL": large["ratios"]["limit"], "gcmMBps": large["gcm"],
                        "sha256MBps": large["sha"], "diskDirectMBps": large["disk"],
                        "nivraSendBusy": large["senderBusy"]},
        "MB/s ÷ P" + (f" (the sender was the limit: nivraSendBusy {large['senderBusy']:.2f})"
                      if sender_limited else ""),
        large["ratios"]["pipeline"], 0.6, samples=large["samples"]["nivra"], senderLimited=sender_limited)
    figure("upload-1gib-sender", {"nivraSendBusy": large["senderBusy"],
                                  "estimateFromWholeRun": large["senderBusyEstimate"],
                                  "cpuSecondsNivraSend": large["senderCpu"]},
           "nivraSendBusy", large["senderBusy"], samples=large["samples"]["senderBusy"])
    row("upload-1gib-progress", {"fileProgressPerSecond": large["progressPerSecond"]},
        "file-progress events per batch-second", large["progressPerSecond"], 10, at_most=True,
        samples=large["samples"]["progressPerSecond"])
    row("upload-1gib-rss", {"peakAboveIdleMiB": large["rssMax"]}, "peak RSS above idle (MiB)", large["rssMax"], 64,
        at_most=True, samples=large["samples"]["rss"])
    row("upload-vs-nginx", {"nivraMBps": large["nivra"], "nginxMBps": large["nginx"],
                            "nginxThenFdatasyncMBps": large["nginxSynced"], "tls": large["tlsSuite"],
                            "cpuSecondsReceiver": large["receiverCpu"], "cpuSecondsNivraSend": large["senderCpu"],
                            "cpuSecondsNginx": large["nginxCpu"], "cpuSecondsCurl": large["curlCpu"]},
        f"Nivra ÷ nginx ({n} cores, so the target for {'4 cores or more' if n >= 4 else 'fewer than 4 cores'})",
        large["ratios"]["nginx"], 1.5 if n >= 4 else 1.0, samples=large["samples"]["nginx"])
    row("small-files-2000x64KiB", {"filesPerSecond": small["filesPerSecond"], "S": small["limit"],
                                   "appendFdatasyncMs": small["appendSyncMs"]},
        "files/s ÷ S", small["ratioToLimit"], 0.5, samples=small["samples"]["filesPerSecond"])
    row("small-files-last-vs-first", {"first200MeanMs": small["firstMs"], "last200MeanMs": small["lastMs"]},
        "last ÷ first per-file time", small["ratio"], 1.2, at_most=True)
    row("unlock", {"VerifyPasswordMs": unlock["verifyMs"], "argon2CliMs": unlock["argon2Ms"]},
        "÷ argon2 CLI", unlock["ratio"], 1.1, at_most=True)
    row("listing-GetStoredFolders", {"ms": listing["foldersMs"]}, "ms (absolute)", listing["foldersMs"], 50,
        at_most=True)
    row("listing-GetFilesInFolder", {"ms": listing["filesMs"], "filesInFolder": 1000}, "ms (absolute)",
        listing["filesMs"], 50, at_most=True)
    row("export-plain-1gib", {"MBps": large["export"], "cpMBps": large["cp"]}, "÷ cp", large["ratios"]["cp"],
        0.6)
    row("export-plain-rss", {"peakAboveIdleMiB": large["exportRssMax"]}, "peak RSS above idle (MiB)",
        large["exportRssMax"], 64, at_most=True)
    row("export-zip-200x5MiB", {"MBps": zipped["nivra"], "zip1MBps": zipped["zip"]}, "÷ zip -1 -q",
        zipped["ratio"], 1.0)
    row("export-zip-rss", {"peakAboveIdleMiB": zipped["rssMax"]}, "peak RSS above idle (MiB)", zipped["rssMax"], 64,
        at_most=True)
    row("delete-1gib", {"MBps": large["delete"], "ddUrandomMBps": large["dd"]}, "÷ dd if=/dev/urandom",
        large["ratios"]["dd"], 0.8)

    grown, empty, ratios = growth["grown"], growth["empty"], growth["ratios"]
    for name, key, what in [("growth-store-64KiB", "storeMs", "Ms"),
                            ("growth-batch-2000x64KiB", "batchSeconds", "Seconds"),
                            ("growth-delete-1000", "deleteMs", "Ms"),
                            ("growth-unlock", "unlockMs", "Ms")]:
        row(name, {f"grown{what}": grown[key], f"empty{what}": empty[key]}, "grown ÷ empty", ratios[key], 2,
            at_most=True)
    row("growth-GetStoredFolders", {"grownMs": grown["foldersMs"], "emptyMs": empty["foldersMs"]},
        "ms on the grown vault (absolute)", grown["foldersMs"], 100, at_most=True)
    row("growth-GetFilesInFolder-100000", {"grownMs": grown["filesMs"], "emptyMs (2,000 files)": empty["filesMs"]},
        "ms on the grown vault (absolute)", grown["filesMs"], 300, at_most=True)

    if "skipped" in huge:
        skipped("upload-8gib", huge["skipped"])
        skipped("upload-8gib-rss", huge["skipped"])
    else:
        row("upload-8gib", {"MBps": huge["MBps"], "oneGiBMBps": huge["oneGiBMBps"]}, "8 GiB rate ÷ 1 GiB rate",
            huge["ratio"], 0.85, samples=huge["samples"]["huge"])
        row("upload-8gib-rss", {"peakAboveIdleMiB": huge["rssMax"]}, "peak RSS above idle (MiB)", huge["rssMax"], 64,
            at_most=True, samples=huge["samples"]["rss"])

    row("view-2gib-first-bytes", {"firstMs": view["firstMs"], "authenticatingPassMs": view["passMs"]},
        "first 64 KiB ÷ one authenticating pass", view["ratio"], 1.5, at_most=True, samples=view["samples"]["ratio"])
    row("view-2gib-seek", {"middleMs": view["seekMiddleMs"], "endMs": view["seekEndMs"],
                           "playingMBps": view["playMBps"]},
        "slower seek, ms (absolute)", max(view["seekMiddleMs"], view["seekEndMs"]), 50, at_most=True)
    row("view-2gib-rss", {"peakAboveIdleMiB": view["rssMax"]}, "peak RSS above idle (MiB)", view["rssMax"], 32,
        at_most=True, samples=view["samples"]["rss"])

    doc = {"machine": machine, "benchmarks": rows, "raw": {"large": large, "small": small, "unlock": unlock,
                                                           "listing": listing, "zip": zipped, "growth": growth,
                                                           "huge": huge, "view": view}}
    (out / "results.json").write_text(json.dumps(doc, indent=2) + "\n")

    def fmt(value):
        if isinstance(value, float):
            return f"{value:.3g}" if value < 10 else f"{value:.0f}"
        return str(value)

    lines = [
        "# Nivra receive-path benchmarks",
        "",
        f"Machine: {machine['cpu']}, {machine['cores']} cores, {machine['memGiB']:.0f} GiB; "
        f"OpenSSL {machine['openssl']}; {machine['when']}; load average {machine['loadAtStart']:.1f} at the start, "
        f"{machine['loadAtEnd']:.1f} at the end; {machine['seconds']} s in all. Medians of {machine['repeats']} rounds "
        f"({machine['smallRepeats']} for the small-file batch, {machine['unlockRepeats']} for unlock, "
        f"{machine['listingRepeats']} for listing, {machine['growthRepeats']} for the grown vault, "
        f"{machine['hugeRepeats']} for 8 GiB); MB = 10^6 bytes.",
        "",
        "| benchmark | figures | ratio | target | result |",
        "|---|---|---|---|---|",
    ]
    for r in rows:
        figures = ", ".join(f"{k} {fmt(v)}" for k, v in r["figures"].items())
        ratio = r["ratioText"] if r["ratio"] is None else f"{r['ratioText']}: {r['ratio']:.4g}"
        lines.append(f"| {r['benchmark']} | {figures} | {ratio} | {r['target']} | {r['verdict']} |")
    lines += [
        "",
        "Figures are medians over the rounds, except peak memory, which is the largest of the rounds; each ratio "
        "is the median of the rounds' own ratios. "
        "L = 1 / (1/gcm + 1/sha + 1/gcm) with gcm and sha measured on 1 MiB buffers (OpenSSL EVP, one thread) "
        "just before and just after each upload. Upload time runs from the receiver's file-receiving event (the upload "
        "request read and checked) to file-received (stored, synced and recorded), just before the answer; "
        "nginx's from curl's time_pretransfer to time_total. nginxThenFdatasync adds the time to bring "
        "nginx's stored file to the disk; cpuSeconds are each process's CPU time for the 1 GiB (nivra-send's "
        "includes its hashing before prepare-upload); nivraSendBusy is the sender's CPU time while uploading "
        "(read from /proc every 2 ms, between the upload's first and last receiver event) over the upload's time: "
        f"a figure, not a target; from {SENDER_LIMIT:g} up the sender is taken as the upload's limit, and the upload "
        "row says so beside its figure; estimateFromWholeRun is the sender's whole CPU time less 1 GiB at the "
        "measured SHA-256 rate, over the upload's time; "
        "fileProgressPerSecond is the rate of the file-progress events the bench host (standing in for the page) got "
        "during the upload: their count less one over the time from the first to the last; "
        "diskDirect is dd of 1 GiB with oflag=direct: the ceiling of any "
        "write that must reach the disk. P = min(gcm, sha, diskDirect, cores / 2 × L), taken per round: the limit "
        "of a pipeline whose stages each have a core of their own while the sender takes half the machine. "
        "S = 1 / (2 t), t being the median time to append 64 KiB to a file in the vault's directory and fdatasync "
        "it (200 times before and 200 after each batch): two synced writes per file, the blob and then the row. "
        f"The grown vault holds {GROWN['files']:,} files in {GROWN['folders']:,} folders (one of "
        f"{GROWN['largestFolder']:,}) and {GROWN['freeRegions']:,} free regions, its rows written straight into the "
        f"database ({growth['seed']['databaseMiB']:.0f} MiB, {growth['seed']['ms'] / 1000:.0f} s to write) over a "
        "sparse vault; each round measures a fresh copy of it beside a fresh empty vault, on which "
        "GetFilesInFolder lists the batch's 2,000 files. The 8 GiB upload is timed beside a 1 GiB upload into the "
        "same fresh vault just before it. The 2 GiB video is read through the content route the viewer uses: "
        "its first 64 KiB in a fresh session (the whole blob authenticated first) beside one authenticating "
        "pass alone (OpenBlob to nowhere, its own connection, the vault in the page cache for both), then 64 KiB "
        "at the middle and at the end, then the whole file in 1 MiB ranges; the peak RSS covers all of it.",
        "",
    ]
    (out / "results.md").write_text("\n".join(lines))
    return lines


def machine_info(args):
    cpu = "?"
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    mem = int(re.search(r"MemTotal:\s+(\d+)", Path("/proc/meminfo").read_text()).group(1)) / 1024 / 1024
    ssl = subprocess.run(["openssl", "version"], capture_output=True, text=True).stdout.strip()
    return {"cpu": cpu, "cores": cores(), "memGiB": mem, "openssl": ssl.split()[1] if ssl else "?",
            "when": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), "repeats": args.repeats,
            "unlockRepeats": args.unlock_repeats, "loadAtStart": os.getloadavg()[0],
            "smallRepeats": args.small_repeats, "listingRepeats": args.listing_repeats,
            "growthRepeats": args.growth_repeats, "hugeRepeats": args.huge_repeats}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build-release")
    parser.add_argument("--out", default="build/bench")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--small-repeats", type=int, default=3)
    parser.add_argument("--listing-repeats", type=int, default=11)
    parser.add_argument("--unlock-repeats", type=int, default=11)
    parser.add_argument("--growth-repeats", type=int, default=3, help="rounds on the grown and the empty vault")
    parser.add_argument("--huge-repeats", type=int, default=3, help="rounds of the 8 GiB upload")
    parser.add_argument("--sender", help="another nivra-send to compare (default: the build's own)")
    parser.add_argument("--only", choices=["large", "small", "growth", "huge", "view"],
                        help="run one benchmark and only log its rounds (no result files)")
    parser.add_argument("--sync-probe", action="store_true",
                        help="small files: also time the disk's own syncs during each batch (adds a little disk load)")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    args.benchhost = build / "nivra-benchhost"
    args.sender = Path(args.sender).resolve() if args.sender else build / "nivra-send"
    out = Path(args.out).resolve()
    work = out / "work"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    started = time.perf_counter()

    log("generating the bench data")
    rng = random.Random(20240601)
    data = work / "data"
    data.mkdir()
    needs = {"large": {"large"}, "small": {"small"}, "growth": {"small"}, "huge": {"large"}, "view": {"large"}}
    wanted = needs[args.only] if args.only else {"large", "small", "photos"}
    big = data / "large.bin"
    if "large" in wanted:
        write_random(big, GiB, rng)
    small, photos = [], []
    if "small" in wanted:
        (data / "small").mkdir()
        for n in range(2000):
            path = data / "small" / f"small-{n:04d}.bin"
            write_random(path, 64 * 1024, rng)
            small.append(path)
    if "photos" in wanted:
        (data / "photos").mkdir()
        for n in range(200):
            path = data / "photos" / f"IMG_{n:04d}.jpg"
            write_jpeg_like(path, 5 * MiB, rng)
            photos.append(path)

    if args.only:
        bench, inputs = {"large": (bench_large, big), "small": (bench_small, small),
                         "growth": (bench_growth, small), "huge": (bench_huge, big),
                         "view": (bench_view, big)}[args.only]
        result = bench(args, work, inputs)
        if args.only in ("growth", "huge", "view"):
            log(json.dumps({k: v for k, v in result.items() if k != "samples"}))
        shutil.rmtree(work, ignore_errors=True)
        return

    machine = machine_info(args)
    large = bench_large(args, work, big)
    small_result = bench_small(args, work, small)
    unlock, listing = bench_unlock_and_listing(args, work)
    zipped = bench_zip(args, work, photos)
    growth = bench_growth(args, work, small)
    view = bench_view(args, work, big)
    # Last: its 8 GiB push everything else out of the page cache.
    huge = bench_huge(args, work, big)
    machine["loadAtEnd"] = os.getloadavg()[0]
    machine["seconds"] = round(time.perf_counter() - started)
    lines = report(out, machine, large, small_result, unlock, listing, zipped, growth, huge, view)
    shutil.rmtree(work, ignore_errors=True)
    print("\n".join(lines))
    log(f"done in {time.perf_counter() - started:.0f} s; results in {out}")


if __name__ == "__main__":
    main()
