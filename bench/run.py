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
        if settings:
            (self.home / ".config" / "desktop-settings.toml").write_text(settings)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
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


def send(sender, server, paths, title):
    """nivra-send to the host's running server; the report of the run."""
    argv = [str(sender), "--address", "127.0.0.1", "--port", str(server["port"]), "--pin", server["pin"],
            "--fingerprint", server["fingerprint"], "--title", title, "--json"] + [str(p) for p in paths]
    done = subprocess.run(argv, capture_output=True, text=True, timeout=1800)
    if done.returncode != 0:
        raise RuntimeError(f"nivra-send exited {done.returncode}: {done.stderr[-2000:]}")
    return json.loads(done.stdout)


def upload(host, sender, paths, title):
    """One batch through the real receiver; the timed transfer events."""
    server = host.call("start")
    send(sender, server, paths, title)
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
    """(file-receiving, file-received) steady-clock times of each upload, in order."""
    spans, start = [], None
    for name, ns in events:
        if name == "file-receiving":
            start = ns
        elif name == "file-received":
            spans.append((start, ns))
    return spans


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
    rows = {k: [] for k in ["nivra", "rss", "gcm", "sha", "limit", "nginx", "nginxSynced", "disk", "export",
                            "exportRss", "cp", "delete", "dd", "load", "receiverCpu", "senderCpu", "nginxCpu",
                            "curlCpu", "senderBusy"]}
    suite = "?"
    try:
        host.call("create", password=PASSWORD)
        for r in range(args.repeats):
            # The limits just before and just after the upload, so that a
            # busy moment of the machine weighs on both sides alike.
            before = host.call("crypto", seconds=0.5)
            settle(work)
            cpu, sent = cpu_seconds(host.pid), children_cpu_seconds()
            events, rss = peak_above_idle(host, lambda: upload(host, args.sender, [big], f"Large {r}"))
            rows["receiverCpu"].append(cpu_seconds(host.pid) - cpu)
            rows["senderCpu"].append(children_cpu_seconds() - sent)
            (start, end), = file_spans(events)
            rows["nivra"].append(mbps(GiB, (end - start) / 1e9))
            rows["rss"].append(rss)
            after = host.call("crypto", seconds=0.5)
            gcm = (before["gcmMBps"] + after["gcmMBps"]) / 2
            sha = (before["sha256MBps"] + after["sha256MBps"]) / 2
            rows["gcm"].append(gcm)
            rows["sha"].append(sha)
            rows["limit"].append(1 / (1 / gcm + 1 / sha + 1 / gcm))
            # How busy the sender was while it uploaded: its CPU time less the
            # hashing before prepare-upload (1 GiB at the SHA-256 rate just
            # measured), over the upload's time. Near 1, the peer is the limit.
            rows["senderBusy"].append((rows["senderCpu"][-1] - GiB / (sha * 1e6)) / ((end - start) / 1e9))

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
            rows["load"].append(os.getloadavg()[0])
            log(f"large round {r + 1}/{args.repeats}: nivra {rows['nivra'][-1]:.0f} MB/s "
                f"(limit {rows['limit'][-1]:.0f}), nginx {rows['nginx'][-1]:.0f} MB/s, "
                f"export {rows['export'][-1]:.0f} vs cp {rows['cp'][-1]:.0f}, "
                f"delete {rows['delete'][-1]:.0f} vs dd {rows['dd'][-1]:.0f}, disk {rows['disk'][-1]:.0f}, "
                f"load {rows['load'][-1]:.1f}")
    finally:
        nginx.close()
        host.close()
    # Each ratio is the median of the rounds' own ratios: both sides of one
    # round met the same moment of the machine.
    ratios = {name: median([a / b for a, b in zip(rows[top], rows[bottom])])
              for name, (top, bottom) in {"limit": ("nivra", "limit"), "nginx": ("nivra", "nginx"),
                                          "cp": ("export", "cp"), "dd": ("delete", "dd")}.items()}
    # Memory is judged by its worst round: a later round's idle size already
    # holds what the allocator kept from the round before.
    worst = {"rssMax": max(rows["rss"]), "exportRssMax": max(rows["exportRss"])}
    return {k: median(v) for k, v in rows.items()} | worst | {"tlsSuite": suite, "ratios": ratios, "samples": rows}


def bench_small(args, work, small):
    """One batch of many small files, repeated, each in a fresh vault."""
    rates, firsts, lasts, split = [], [], [], []
    count = len(small)
    for r in range(args.small_repeats):
        settings = f"maxFileSizeBytes = 3000000000\nmaxFileCount = {count}\ndefaultPort = 53320\n"
        host = Host(args.benchhost, work / f"home-small-{r}", settings=settings)
        try:
            host.call("create", password=PASSWORD)
            if args.sync_probe:
                with SyncProbe(work) as probe:
                    spans = file_spans(upload(host, args.sender, small, "Small"))
            else:
                probe, spans = None, file_spans(upload(host, args.sender, small, "Small"))
        finally:
            host.close()
        if len(spans) != count:
            raise RuntimeError(f"{len(spans)} of {count} small files arrived")
        # A file's time is the time since the one before it was stored: its
        # whole turn, request, store and answer.
        ends = [spans[0][0]] + [end for _, end in spans]
        per_file = [(b - a) / 1e6 for a, b in zip(ends, ends[1:])]
        rates.append(count / ((ends[-1] - ends[0]) / 1e9))
        firsts.append(statistics.fmean(per_file[:200]))
        lasts.append(statistics.fmean(per_file[-200:]))
        # Where a turn's time went: storing (request checked to file stored)
        # and the rest (answer, the sender's next request, its parsing).
        stores = [(end - start) / 1e6 for start, end in spans]
        gaps = [(start - before) / 1e6 for (_, before), (start, _) in zip(spans, spans[1:])]
        split.append({"storeFirstMs": statistics.fmean(stores[:200]), "storeLastMs": statistics.fmean(stores[-200:]),
                      "gapFirstMs": statistics.fmean(gaps[:200]), "gapLastMs": statistics.fmean(gaps[-200:])})
        if probe:
            split[-1]["diskSyncFirstMs"] = probe.mean_between(spans[0][0], spans[199][1])
            split[-1]["diskSyncLastMs"] = probe.mean_between(spans[-200][0], spans[-1][1])
            log(f"small round {r + 1}: the disk's own 4 KiB sync took {split[-1]['diskSyncFirstMs']:.2f} ms "
                f"during the first 200 files, {split[-1]['diskSyncLastMs']:.2f} ms during the last 200")
        log(f"small round {r + 1}/{args.small_repeats}: {rates[-1]:.0f} files/s, "
            f"first 200 {firsts[-1]:.2f} ms, last 200 {lasts[-1]:.2f} ms "
            f"(storing {split[-1]['storeFirstMs']:.2f} -> {split[-1]['storeLastMs']:.2f} ms, "
            f"between {split[-1]['gapFirstMs']:.2f} -> {split[-1]['gapLastMs']:.2f} ms)")
        shutil.rmtree(work / f"home-small-{r}", ignore_errors=True)
    ratios = [b / a for a, b in zip(firsts, lasts)]
    return {"filesPerSecond": median(rates), "firstMs": median(firsts), "lastMs": median(lasts),
            "ratio": median(ratios), "samples": {"filesPerSecond": rates, "firstMs": firsts, "lastMs": lasts, "split": split}}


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

        seeded = host.call("seed", password=PASSWORD, folders=100, perFolder=1000)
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


# ---------------------------------------------------------------- report

def verdict(value, target, at_most=False):
    ok = value <= target if at_most else value >= target
    return "met" if ok else "missed"


def report(out, machine, large, small, unlock, listing, zipped):
    rows = []

    def row(name, figures, ratio_text, ratio, target, at_most=False, **extra):
        rows.append({"benchmark": name, "figures": figures, "ratioText": ratio_text, "ratio": ratio,
                     "target": ("<= " if at_most else ">= ") + f"{target:g}",
                     "verdict": verdict(ratio, target, at_most), **extra})

    limit = large["limit"]
    row("upload-1gib", {"MBps": large["nivra"], "limitMBps": limit, "gcmMBps": large["gcm"],
                        "sha256MBps": large["sha"], "diskDirectMBps": large["disk"],
                        "nivraSendBusy": large["senderBusy"]},
        "MB/s ÷ serial limit L", large["ratios"]["limit"], 0.8, samples=large["samples"]["nivra"])
    row("upload-1gib-rss", {"peakAboveIdleMiB": large["rssMax"]}, "peak RSS above idle (MiB)", large["rssMax"], 64,
        at_most=True, samples=large["samples"]["rss"])
    row("upload-vs-nginx", {"nivraMBps": large["nivra"], "nginxMBps": large["nginx"],
                            "nginxThenFdatasyncMBps": large["nginxSynced"], "tls": large["tlsSuite"],
                            "cpuSecondsReceiver": large["receiverCpu"], "cpuSecondsNivraSend": large["senderCpu"],
                            "cpuSecondsNginx": large["nginxCpu"], "cpuSecondsCurl": large["curlCpu"]},
        "Nivra ÷ nginx", large["ratios"]["nginx"], 1.0, samples=large["samples"]["nginx"])
    row("small-files-2000x64KiB", {"filesPerSecond": small["filesPerSecond"], "first200MeanMs": small["firstMs"],
                                   "last200MeanMs": small["lastMs"]},
        "last ÷ first per-file time", small["ratio"], 1.2, at_most=True)
    row("unlock", {"VerifyPasswordMs": unlock["verifyMs"], "argon2CliMs": unlock["argon2Ms"]},
        "÷ argon2 CLI", unlock["ratio"], 1.1, at_most=True)
    row("listing-GetStoredFolders", {"ms": listing["foldersMs"]}, "ms (absolute)", listing["foldersMs"], 50,
        at_most=True)
    row("listing-GetFilesInFolder", {"ms": listing["filesMs"], "filesInFolder": 1000}, "ms (absolute)",
        listing["filesMs"], 50, at_most=True)
    row("export-plain-1gib", {"MBps": large["export"], "cpMBps": large["cp"]}, "÷ cp", large["ratios"]["cp"],
        0.5)
    row("export-plain-rss", {"peakAboveIdleMiB": large["exportRssMax"]}, "peak RSS above idle (MiB)",
        large["exportRssMax"], 64, at_most=True)
    row("export-zip-200x5MiB", {"MBps": zipped["nivra"], "zip1MBps": zipped["zip"]}, "÷ zip -1 -q",
        zipped["ratio"], 1.0)
    row("export-zip-rss", {"peakAboveIdleMiB": zipped["rssMax"]}, "peak RSS above idle (MiB)", zipped["rssMax"], 64,
        at_most=True)
    row("delete-1gib", {"MBps": large["delete"], "ddUrandomMBps": large["dd"]}, "÷ dd if=/dev/urandom",
        large["ratios"]["dd"], 0.8)

    doc = {"machine": machine, "benchmarks": rows, "raw": {"large": large, "small": small, "unlock": unlock,
                                                           "listing": listing, "zip": zipped}}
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
        f"{machine['listingRepeats']} for listing); MB = 10^6 bytes.",
        "",
        "| benchmark | figures | ratio | target | result |",
        "|---|---|---|---|---|",
    ]
    for r in rows:
        figures = ", ".join(f"{k} {fmt(v)}" for k, v in r["figures"].items())
        lines.append(f"| {r['benchmark']} | {figures} | {r['ratioText']}: {r['ratio']:.3g} | {r['target']} | "
                     f"{r['verdict']} |")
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
        "(its time less 1 GiB at the measured SHA-256 rate) over the upload's time: near 1, the peer is the limit; "
        "diskDirect is dd of 1 GiB with oflag=direct: the ceiling of any "
        "write that must reach the disk.",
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
    return {"cpu": cpu, "cores": os.cpu_count(), "memGiB": mem, "openssl": ssl.split()[1] if ssl else "?",
            "when": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), "repeats": args.repeats,
            "unlockRepeats": args.unlock_repeats, "loadAtStart": os.getloadavg()[0],
            "smallRepeats": args.small_repeats, "listingRepeats": args.listing_repeats}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build-release")
    parser.add_argument("--out", default="build/bench")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--small-repeats", type=int, default=3)
    parser.add_argument("--listing-repeats", type=int, default=11)
    parser.add_argument("--unlock-repeats", type=int, default=11)
    parser.add_argument("--sender", help="another nivra-send to compare (default: the build's own)")
    parser.add_argument("--only", choices=["large", "small"],
                        help="run one upload benchmark and only log its rounds (no result files)")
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
    wanted = {args.only} if args.only else {"large", "small", "photos"}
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
        (bench_large if args.only == "large" else bench_small)(args, work, big if args.only == "large" else small)
        shutil.rmtree(work, ignore_errors=True)
        return

    machine = machine_info(args)
    large = bench_large(args, work, big)
    small_result = bench_small(args, work, small)
    unlock, listing = bench_unlock_and_listing(args, work)
    zipped = bench_zip(args, work, photos)
    machine["loadAtEnd"] = os.getloadavg()[0]
    machine["seconds"] = round(time.perf_counter() - started)
    lines = report(out, machine, large, small_result, unlock, listing, zipped)
    shutil.rmtree(work, ignore_errors=True)
    print("\n".join(lines))
    log(f"done in {time.perf_counter() - started:.0f} s; results in {out}")


if __name__ == "__main__":
    main()
