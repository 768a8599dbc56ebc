#!/usr/bin/env python3
"""The receiver under siege, as strangers on the same network would lay it.

nivra-devhost runs the whole backend in a process of its own under a
temporary HOME; this script plays the page through the devhost's bridge (it
creates the password, starts the server, confirms every registration it is
shown, as the page does in QR mode, and accepts every batch) and plays the
attackers on loopback addresses of their own, all at once:

  - idle TCP connections that never start a TLS handshake,
  - TLS connections that send their request headers a byte at a time,
  - maximal JSON bodies without a session to prepare-upload and register,
  - wrong PINs, each from a fresh nonce, from many addresses,
  - a peer let in with the right PIN that announces a batch and opens every
    upload of it, sends the headers and a few bytes of each body, and
    stalls with the connection open.

Meanwhile the real nivra-send sends a batch from 127.0.0.1 (the page
renews the PIN, as the user presses the one button, should the wrong PINs
spend the session's budget). The batch must
complete within its bound and come back byte-identical through export, the
receiver must live, and its resident memory and thread count, read from
/proc/PID/status while the siege goes on, must stay within bounds.

  siege_test.py --devhost build/nivra-devhost --send build/nivra-send [--scale small|full]
                [--set FIELD=N ...]

NIVRA_SIEGE_SCALE=full does what --scale full does. The small scale is the
one CTest runs; the full one is run by hand. Exit status 0: passed; 1:
failed; 77: skipped (the machine cannot lay the siege: no 127.0.0.2, or too
few file descriptors).
"""

import argparse
import asyncio
import collections
import ctypes
import dataclasses
import ipaddress
import json
import os
import random
import resource
import secrets
import shutil
import signal
import socket
import ssl
import sys
import tempfile
import time
import uuid
from pathlib import Path

SKIP = 77
MiB = 1 << 20


@dataclasses.dataclass(frozen=True)
class Scale:
    idle: int  # idle TCP connections
    idle_addresses: int
    slow: int  # TLS connections trickling their headers
    slow_addresses: int
    bodies: int  # connections sending maximal JSON bodies, round after round
    wrong_pins: int  # wrong PINs in all, the same number from each PIN address
    pin_addresses: int
    files: int  # files of the real batch
    batch_seconds: float  # bound on the batch, retries included
    table: int = 0  # the receiver's connection table (maxConnections); 0: its default
    reopen: bool = False  # idle connections reopened as soon as the receiver closes them
    trickled_bodies: int = 0  # register bodies trickled a byte a second, on TLS
    first_try: bool = False  # the batch must be stored on its first try
    stalled: int = 0  # uploads of one admitted peer that stall after a few bytes
    stalled_addresses: int = 1  # the addresses those uploads come from (its session is not tied to one)
    batch_at: float = 0  # seconds after the siege's start the batch starts; 0: once the siege is hot


# The receiver admits at most 32 connections from one address, so no
# address holds more than 32 here but at the table scale: a real sender has
# an address of its own, and the siege is laid by many hosts. At the table
# scale the receiver's table is set to 256 places and flooded four times
# over by idle connections from 100 addresses, reopened as fast as they are
# closed, beside slow headers and trickled bodies: newcomers evict the idle,
# and the batch must get through on its first try.
#
# The full scale is the target set by hand: 10,000 idle connections held at
# once (32 an address: 313 addresses), 500 slow ones (16 addresses), 32
# maximal bodies, 1,000 wrong PINs (10 an address, what one address may
# send: 100 addresses) and 100 stalled uploads from 4 addresses, the batch
# of 100 files started 5 s into the siege and stored on its first try.
# The small scale lays no stalled uploads: the receiver ends them only a
# rate window (30 s) after their first read, which would make a 4 s run
# take 35 s; the by-hand scales and the receiver's own tests cover them.
SCALES = {
    "small": Scale(idle=2000, idle_addresses=40, slow=100, slow_addresses=2, bodies=4,
                   wrong_pins=100, pin_addresses=10, files=20, batch_seconds=40),
    "full": Scale(idle=10_000, idle_addresses=313, slow=500, slow_addresses=16, bodies=32,
                  wrong_pins=1000, pin_addresses=100, files=100, batch_seconds=120, first_try=True,
                  stalled=100, stalled_addresses=4, batch_at=5),
    "table": Scale(idle=1024, idle_addresses=100, slow=40, slow_addresses=4, bodies=0,
                   wrong_pins=0, pin_addresses=1, files=20, batch_seconds=60, table=256, reopen=True,
                   trickled_bodies=40, first_try=True),
}

# The bounds hold at either scale.
PEAK_RSS_ABOVE_IDLE = 256 * MiB
THREADS_BELOW = 256
SETTLED_RSS_ABOVE_IDLE = 64 * MiB
SETTLE_SECONDS = 20
# Far beyond any bound: the receiver is killed there so that a receiver
# that parses bodies without limit cannot take the machine's memory with it.
RUNAWAY_RSS_ABOVE_IDLE = 2048 * MiB

# As large and as deeply nested as the receiver would read it before its
# body limits: 16 MiB of nested arrays. A receiver with smaller limits
# refuses it, which is what it should do.
MAXIMAL_BODY = b"[" * (8 * MiB) + b"]" * (8 * MiB)
BODY_TARGETS = ("/api/v1/prepare-upload", "/api/v1/register")

STALLED_SIZE = MiB  # what each stalled upload announces
STALLED_BYTES = 16  # what it sends of its body before it stalls
# The receiver's upload rate window, and the workers one address may hold
# and all addresses together: an upload's rate is counted from its first
# read on a worker, so stalled uploads beyond their addresses' workers wait
# in the queue and fail in waves, one window apart.
UPLOAD_RATE_WINDOW = 30
WORKERS_PER_ADDRESS, WORKERS = 8, 48


def stalled_bound(scale):
    """Seconds after they open by which every stalled upload must have
    ended: one rate window a wave, and one more for the machine."""
    at_once = min(WORKERS, WORKERS_PER_ADDRESS * scale.stalled_addresses)
    return (-(-scale.stalled // at_once) + 1) * UPLOAD_RATE_WINDOW

HEAT_SECONDS = 15  # the longest the batch waits for the siege to be in full swing
ANSWER_SECONDS = 45  # longer than a registration may wait for the user
BATCH_RETRY_PAUSE = 1.0  # a user who sees a failure tries again; not sooner


class Skip(Exception):
    pass


class Failed(Exception):
    pass


class Gone(Exception):
    """The receiver's process has ended."""


def log(text):
    print(f"siege: {text}", flush=True)


def addresses(first, count):
    base = int(ipaddress.IPv4Address("127.0.0.2")) + first
    return [str(ipaddress.IPv4Address(base + i)) for i in range(count)]


def check_machine(scale, needed_addresses):
    """Raises the descriptor limit for this process and the receiver it
    starts, and skips where the siege cannot be laid."""
    for address in ("127.0.0.2", addresses(needed_addresses - 1, 1)[0]):
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            probe.bind((address, 0))
        except OSError as err:
            raise Skip(f"cannot bind a socket to {address} ({err}): the siege needs loopback addresses beyond 127.0.0.1")
        finally:
            probe.close()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    needed = scale.idle + scale.slow + scale.bodies + scale.pin_addresses + scale.stalled + 1024
    if hard != resource.RLIM_INFINITY and hard < needed:
        raise Skip(f"the hard limit on open files is {hard}; the {scale.idle} idle connections need {needed}")
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


# Looked up before any fork: the child then only makes the call.
_prctl = ctypes.CDLL(None, use_errno=True).prctl
PR_SET_PDEATHSIG = 1


def die_with_parent():
    """For a child: a run that is killed (a CTest timeout) takes its
    receiver and its sender with it."""
    _prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def tls_client():
    # The receiver's certificate is self-signed; nivra-send pins it, the
    # attackers do not care whom they talk to.
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


# ---------------------------------------------------------------- the receiver


class Receiver:
    """nivra-devhost in its own process under a temporary HOME and XDG tree."""

    def __init__(self, devhost, root):
        self.devhost = devhost
        self.root = root
        self.process = None
        self.bridge_port = None
        self.env = dict(os.environ)
        for key in ("XDG_DOCUMENTS_DIR", "XDG_RUNTIME_DIR", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"):
            self.env.pop(key, None)
        for key, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                         ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state")):
            self.env[key] = str(root / sub)
            (root / sub).mkdir(mode=0o700)

    def write_settings(self, port, table=0):
        # Read at the unlock; a free port keeps a real Nivra's default alone.
        (Path(self.env["XDG_CONFIG_HOME"]) / "desktop-settings.toml").write_text(
            f"maxFileSizeBytes = 3000000000\nmaxFileCount = 1000\ndefaultPort = {port}\n"
            + (f"maxConnections = {table}\n" if table else ""))

    async def start(self):
        self.process = await asyncio.create_subprocess_exec(
            self.devhost, env=self.env, stdout=asyncio.subprocess.PIPE, start_new_session=True,
            preexec_fn=die_with_parent)
        line = await asyncio.wait_for(self.process.stdout.readline(), 30)
        text = line.decode(errors="replace").strip()
        prefix = "listening on http://127.0.0.1:"
        if not text.startswith(prefix):
            raise Failed(f"nivra-devhost did not start: {text!r}")
        self.bridge_port = int(text[len(prefix):].rstrip("/"))
        # Keeps the pipe drained for as long as the receiver writes to it.
        self.drain = asyncio.ensure_future(self.process.stdout.read())

    @property
    def pid(self):
        return self.process.pid

    def alive(self):
        return self.process is not None and self.process.returncode is None

    def status(self):
        """VmRSS and VmHWM in bytes and Threads, from /proc/PID/status;
        raises Gone once the process has ended (a zombie has no memory)."""
        fields = {}
        try:
            with open(f"/proc/{self.pid}/status") as status:
                for line in status:
                    name, _, value = line.partition(":")
                    if name in ("VmRSS", "VmHWM", "Threads"):
                        fields[name] = int(value.split()[0])
            return fields["VmRSS"] * 1024, fields["VmHWM"] * 1024, fields["Threads"]
        except (OSError, KeyError):
            raise Gone from None

    def sockets(self):
        count = 0
        try:
            with os.scandir(f"/proc/{self.pid}/fd") as entries:
                for entry in entries:
                    try:
                        count += os.readlink(entry.path).startswith("socket:")
                    except OSError:
                        pass
        except OSError:
            pass
        return count

    async def stop(self):
        if not self.alive():
            return
        os.killpg(self.pid, signal.SIGTERM)
        try:
            await asyncio.wait_for(self.process.wait(), 10)
        except asyncio.TimeoutError:
            os.killpg(self.pid, signal.SIGKILL)
            await self.process.wait()

    def kill(self):
        if self.alive():
            os.killpg(self.pid, signal.SIGKILL)


async def read_answer(reader):
    """One HTTP/1.1 answer: status, headers, body (Content-Length or to EOF)."""
    status_line = await reader.readline()
    if not status_line:
        raise ConnectionError("closed before an answer")
    parts = status_line.split(b" ", 2)
    status = int(parts[1])
    headers = {}
    while True:
        line = await reader.readline()
        if line in (b"\r\n", b"\n", b""):
            break
        name, _, value = line.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()
    if "content-length" in headers:
        body = await reader.readexactly(int(headers["content-length"]))
    else:
        body = await reader.read()
    return status, headers, body


class BridgeError(Exception):
    pass


class Page:
    """What the page does in QR mode, through the devhost's bridge: confirms
    every registration request it is shown and accepts every batch."""

    def __init__(self, receiver):
        self.port = receiver.bridge_port
        self.calls = asyncio.Semaphore(6)  # as many connections as a browser opens to one host
        self.hashes = asyncio.Queue()
        self.confirmations = collections.Counter()
        self.accepted = []
        self.renewed = 0  # fresh PINs asked for after the wrong PINs spent the budget
        self.failures = []
        self.tasks = set()
        self.stream = None

    async def call(self, method, *args, timeout=60):
        body = json.dumps({"method": method, "args": list(args)}).encode()
        head = (f"POST /bridge/call HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\nConnection: close\r\n\r\n")
        async with self.calls:
            reader, writer = await asyncio.open_connection("127.0.0.1", self.port)
            try:
                writer.write(head.encode() + body)
                status, _, answer = await asyncio.wait_for(read_answer(reader), timeout)
            finally:
                writer.close()
        if status != 200:
            raise BridgeError(f"{method}: HTTP {status} {answer[:200]!r}")
        answer = json.loads(answer)
        if "error" in answer:
            raise BridgeError(answer["error"])
        return answer["result"]

    async def open_events(self):
        """Returns once the devhost has counted the stream, so no event of
        the server start can be missed."""
        # A batch's announcement is one line of JSON: 1,000 files of long names make it long.
        reader, writer = await asyncio.open_connection("127.0.0.1", self.port, limit=16 * MiB)
        writer.write(f"GET /bridge/events HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n\r\n".encode())
        self.stream = writer
        while (line := await asyncio.wait_for(reader.readline(), 30)) != b": subscribed\n":
            if not line:
                raise Failed("the bridge's event stream closed before it was subscribed")
        self.spawn(self.listen(reader))

    def spawn(self, coroutine):
        task = asyncio.ensure_future(coroutine)
        self.tasks.add(task)
        task.add_done_callback(self.tasks.discard)

    async def listen(self, reader):
        name = None
        while line := await reader.readline():
            line = line.decode().rstrip("\n")
            if line.startswith("event: "):
                name = line[len("event: "):]
            elif line.startswith("data: ") and name:
                self.on_event(name, json.loads(line[len("data: "):]))
                name = None

    def on_event(self, name, payload):
        if name == "certificate-hash":
            self.hashes.put_nowait(payload)
        elif name == "register-request-received":
            self.spawn(self.confirm())
        elif name == "prepare-upload-request":
            self.spawn(self.accept(payload))
        elif name == "pin-guesses-spent":
            self.spawn(self.renew())

    async def renew(self):
        # The Connect step's one button: go on with a fresh PIN and budget.
        try:
            await self.call("RenewPin")
            self.renewed += 1
        except (BridgeError, OSError, asyncio.TimeoutError) as err:
            self.failures.append(f"RenewPin: {err!r}")

    async def confirm(self):
        try:
            await self.call("ConfirmRegistration")
            self.confirmations["confirmed"] += 1
        except BridgeError as err:
            # Wrong PINs make the confirmation fail; that is the attackers' lot.
            self.confirmations[str(err)] += 1
        except (OSError, asyncio.TimeoutError) as err:
            self.failures.append(f"ConfirmRegistration: {err!r}")

    async def accept(self, request):
        try:
            await self.call("AcceptTransfer", request["sessionId"])
            self.accepted.append(request["title"])
        except (BridgeError, OSError, asyncio.TimeoutError) as err:
            self.failures.append(f"AcceptTransfer of {request['title']!r}: {err!r}")

    def close(self):
        for task in list(self.tasks):
            task.cancel()
        if self.stream:
            self.stream.close()


# ---------------------------------------------------------------- the siege


class Watch:
    """Samples the receiver's memory, threads and sockets while the siege
    goes on, and kills a receiver whose memory runs away."""

    def __init__(self, receiver, idle_rss):
        self.receiver = receiver
        self.idle_rss = idle_rss
        self.peak_rss = idle_rss
        self.peak_threads = 0
        self.peak_sockets = 0
        self.runaway = None
        _, self.hwm_before, _ = receiver.status()

    async def run(self):
        tick = 0
        while self.receiver.alive():
            try:
                rss, _, threads = self.receiver.status()
            except Gone:
                return
            self.peak_rss = max(self.peak_rss, rss)
            self.peak_threads = max(self.peak_threads, threads)
            if tick % 5 == 0:
                self.peak_sockets = max(self.peak_sockets, self.receiver.sockets())
            if rss - self.idle_rss > RUNAWAY_RSS_ABOVE_IDLE:
                self.runaway = rss
                self.receiver.kill()
                return
            tick += 1
            await asyncio.sleep(0.1)

    def peak(self):
        """The high-water mark when the siege raised it (it misses nothing
        between samples), else the highest sample."""
        try:
            _, hwm, _ = self.receiver.status()
        except Gone:
            hwm = 0
        return max(self.peak_rss, hwm if hwm > self.hwm_before else 0)


class Held(asyncio.Protocol):
    """A connection the siege keeps open; notes when the receiver ends it."""

    def __init__(self, siege, kind, source=None, tls=False):
        self.siege = siege
        self.kind = kind
        self.source = source
        self.tls = tls
        self.transport = None
        self.sent = 0  # bytes of the trickled headers written

    def connection_made(self, transport):
        self.transport = transport
        self.opened = time.monotonic()
        self.siege.held[self.kind].add(self)
        self.siege.peak_held = max(self.siege.peak_held, sum(map(len, self.siege.held.values())))

    def data_received(self, data):
        pass

    def eof_received(self):
        return False

    def connection_lost(self, exc):
        self.siege.held[self.kind].discard(self)
        if not self.siege.stopping:
            self.siege.cut[self.kind].append(time.monotonic() - self.opened)
            if self.siege.scale.reopen:
                self.siege.reopen(self.kind, self.source, self.tls)


def address_plan(scale):
    """Addresses of their own for each kind of attacker, from 127.0.0.2 up:
    the idle crowd, the slow one, the bodies (at most 32 connections), the
    guessers (one connection each at a time), and the stalling peer's
    registration and its uploads."""
    plan = []
    first = 0
    stalling = scale.stalled > 0
    for count in (scale.idle_addresses, scale.slow_addresses, 1, scale.pin_addresses, int(stalling),
                  scale.stalled_addresses if stalling else 0):
        plan.append(addresses(first, count))
        first += count
    return plan


class Siege:
    def __init__(self, scale, port, pin_of, page):
        self.scale = scale
        self.port = port
        # The PIN at the start; a guess that hits one drawn later is one in a million.
        self.pin_of = pin_of
        self.page = page  # the stalling peer asks for the PIN the QR code shows
        self.tls = tls_client()
        self.stopping = False
        self.held = {"idle": set(), "slow": set(), "body": set()}
        self.peak_held = 0  # idle and slow connections open at once, at the most
        self.cut = {"idle": [], "slow": [], "body": []}  # seconds each lived until the receiver closed it
        self.reopened = 0
        self.reopening = set()
        self.refused = collections.Counter()  # connections the receiver did not take
        self.body_answers = collections.Counter()
        self.body_rounds = collections.Counter()  # rounds ended, per body connection
        self.pin_answers = collections.Counter()
        self.tasks = []
        self.stalled = []  # (how each stalled upload ended, seconds after its headers)
        self.stalled_open = set()  # the stalled uploads' writers, aborted when the siege is lifted
        self.stalled_status = "not started"  # how far the stalling peer got
        self.stalled_task = None
        self.stalls_opened = None
        (self.idle_from, self.slow_from, self.bodies_from, self.pins_from, self.staller_from,
         self.stalls_from) = address_plan(scale)

    async def connect(self, kind, source, tls):
        try:
            await asyncio.wait_for(asyncio.get_running_loop().create_connection(
                lambda: Held(self, kind, source, tls), "127.0.0.1", self.port, local_addr=(source, 0),
                ssl=self.tls if tls else None), 20)
        except (OSError, asyncio.TimeoutError, ssl.SSLError) as err:
            self.refused[f"{kind}: {type(err).__name__}"] += 1
            if self.scale.reopen and not self.stopping:
                self.reopen(kind, source, tls)

    def reopen(self, kind, source, tls):
        """Opens another connection in the place of one the receiver closed
        or did not take, at once."""
        self.reopened += 1
        task = asyncio.ensure_future(self.connect(kind, source, tls))
        self.reopening.add(task)
        task.add_done_callback(self.reopening.discard)

    async def crowd(self, kind, count, sources, tls, parallel):
        """Opens `count` connections spread evenly over `sources`."""
        gate = asyncio.Semaphore(parallel)

        async def one(i):
            async with gate:
                await self.connect(kind, sources[i % len(sources)], tls)

        await asyncio.gather(*(one(i) for i in range(count)))

    async def trickle(self):
        """A byte of request headers on every slow connection each second;
        the headers never end."""
        head = b"POST /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "
        # A register whose body promises 4 KiB and brings a byte a second.
        body = (b"POST /api/v1/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                b"Content-Length: 4096\r\n\r\n{\"pin\": \"")
        while not self.stopping:
            for held in list(self.held["slow"]):
                held.transport.write(head[held.sent:held.sent + 1] if held.sent < len(head) else b"a")
                held.sent += 1
            for held in list(self.held["body"]):
                held.transport.write(body if held.sent == 0 else b"1")
                held.sent += 1
            await asyncio.sleep(1)

    async def exchange(self, source, path, body, timeout=ANSWER_SECONDS):
        """One request on a TLS connection of its own from `source`; returns
        the status, or what ended the connection instead. An early answer
        (a refusal before the body is through) counts as the answer."""
        writer = None
        try:
            reader, writer = await asyncio.wait_for(asyncio.open_connection(
                "127.0.0.1", self.port, ssl=self.tls, local_addr=(source, 0)), 20)
            writer.write((f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                          f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode())

            async def send():
                view = memoryview(body)
                for at in range(0, len(view), 256 * 1024):
                    writer.write(view[at:at + 256 * 1024])
                    await writer.drain()

            answer = asyncio.ensure_future(read_answer(reader))
            sending = asyncio.ensure_future(send())
            try:
                await asyncio.wait({answer, sending}, timeout=timeout, return_when=asyncio.FIRST_COMPLETED)
                if sending.done() and not answer.done():
                    # Through, or refused while sending: the answer may still come.
                    await asyncio.wait({answer}, timeout=timeout if sending.exception() is None else 5)
                if not answer.done():
                    return "no answer"
                if answer.exception() is not None:
                    return type(answer.exception()).__name__
                return str(answer.result()[0])
            finally:
                for task in (answer, sending):
                    task.cancel()
                await asyncio.gather(answer, sending, return_exceptions=True)
        except (OSError, asyncio.TimeoutError, ssl.SSLError) as err:
            return type(err).__name__
        finally:
            if writer:
                writer.transport.abort()

    async def bodies(self, source, i):
        path = BODY_TARGETS[i % len(BODY_TARGETS)]
        while not self.stopping:
            started = time.monotonic()
            self.body_answers[f"{path} {await self.exchange(source, path, MAXIMAL_BODY)}"] += 1
            self.body_rounds[i] += 1
            # A refusal comes back at once; more rounds would only load the CPU.
            await asyncio.sleep(max(0.0, 0.25 - (time.monotonic() - started)))

    async def guesses(self, source, count):
        for _ in range(count):
            if self.stopping:
                return
            wrong = self.pin_of()
            while wrong == self.pin_of():
                wrong = f"{secrets.randbelow(10**6):06d}"
            body = json.dumps({"pin": wrong, "nonce": secrets.token_hex(16)}).encode()
            self.pin_answers[await self.exchange(source, "/api/v1/register", body)] += 1

    async def ask(self, source, method, target, body, timeout=ANSWER_SECONDS):
        """One request with its answer (status, body) on a TLS connection
        of its own from `source`."""
        reader, writer = await asyncio.wait_for(asyncio.open_connection(
            "127.0.0.1", self.port, ssl=self.tls, local_addr=(source, 0)), 20)
        try:
            writer.write((f"{method} {target} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                          f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body)
            status, _, answer = await asyncio.wait_for(read_answer(reader), timeout)
            return status, answer
        finally:
            writer.transport.abort()

    async def stall_batch(self):
        """A peer let in with the right PIN (the page confirms and accepts
        everything, as in QR mode) announces `stalled` files and opens an
        upload for each, spread over its upload addresses, that sends its
        headers and a few bytes and then nothing."""
        source = self.staller_from[0]
        self.stalled_status = "registering"
        tries = collections.Counter()
        while True:
            # The PIN may change under it (wrong PINs rotate it or spend the
            # budget): it asks again, as a phone scanning the QR code anew.
            pin = await self.page.call("GetServerPIN")
            try:
                status, answer = await self.ask(
                    source, "POST", "/api/v1/register",
                    json.dumps({"pin": pin, "nonce": secrets.token_hex(16)}).encode())
            except (OSError, asyncio.TimeoutError, ssl.SSLError, ConnectionError) as err:
                status, answer = type(err).__name__, b""
            tries[str(status)] += 1
            if status == 200:
                break
            if self.stopping or sum(tries.values()) >= 50:
                self.stalled_status = f"not registered: {dict(tries)}"
                return
            await asyncio.sleep(0.2)
        session = json.loads(answer)["sessionId"]
        self.stalled_status = f"registered after {dict(tries)}; announcing"
        files = [{"id": str(uuid.uuid4()), "fileName": f"stalled-{i:03d}.bin", "size": STALLED_SIZE,
                  "fileType": "application/octet-stream", "sha256": secrets.token_hex(32)}
                 for i in range(self.scale.stalled)]
        status, answer = await self.ask(source, "POST", "/api/v1/prepare-upload", json.dumps(
            {"title": "stalled batch", "sessionId": session, "nonce": secrets.token_hex(16),
             "files": files}).encode(), timeout=120)
        if status != 200:
            self.stalled_status = f"announcement answered {status} {answer[:200]!r}"
            return
        transmissions = {f["id"]: f["transmissionId"] for f in json.loads(answer)["files"]}
        self.stalled_status = "uploads opened"
        self.stalls_opened = time.monotonic()
        await asyncio.gather(*(self.stall(self.stalls_from[i % len(self.stalls_from)], session,
                                          transmissions[f["id"]], f["id"]) for i, f in enumerate(files)))
        self.stalled_status = "every upload ended"

    async def stall(self, source, session, transmission, file_id):
        target = (f"/api/v1/upload?sessionId={session}&transmissionId={transmission}&fileId={file_id}"
                  f"&nonce={secrets.token_hex(16)}")
        started = time.monotonic()
        writer = None
        try:
            reader, writer = await asyncio.wait_for(asyncio.open_connection(
                "127.0.0.1", self.port, ssl=self.tls, local_addr=(source, 0)), 20)
            self.stalled_open.add(writer)
            writer.write((f"PUT {target} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
                          f"Content-Type: application/octet-stream\r\nContent-Length: {STALLED_SIZE}\r\n\r\n")
                         .encode() + bytes(STALLED_BYTES))
            started = time.monotonic()
            status, _, _ = await read_answer(reader)
            outcome = str(status)
        except asyncio.CancelledError:
            self.stalled.append(("open when the siege was lifted", time.monotonic() - started))
            raise
        except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ssl.SSLError, ConnectionError) as err:
            outcome = f"closed ({type(err).__name__})"
        finally:
            if writer:
                self.stalled_open.discard(writer)
                writer.transport.abort()
        self.stalled.append((outcome, time.monotonic() - started))

    def stalls_ended(self):
        return len(self.stalled) == self.scale.stalled

    async def lay(self):
        """Lays the whole siege at once; returns when the crowds are in
        place, leaving the bodies, the guesses and the stalled uploads
        going."""
        per_pin_address = self.scale.wrong_pins // self.scale.pin_addresses
        if self.scale.stalled:
            self.stalled_task = asyncio.ensure_future(self.stall_batch())
            self.tasks.append(self.stalled_task)
        self.tasks += [asyncio.ensure_future(self.bodies(self.bodies_from[0], i)) for i in range(self.scale.bodies)]
        self.tasks += [asyncio.ensure_future(self.guesses(a, per_pin_address)) for a in self.pins_from]
        self.tasks.append(asyncio.ensure_future(self.trickle()))
        await asyncio.gather(self.crowd("idle", self.scale.idle, self.idle_from, False, 500),
                             self.crowd("slow", self.scale.slow, self.slow_from, True, 50),
                             self.crowd("body", self.scale.trickled_bodies, self.slow_from, True, 50))

    def hot(self):
        """Every body connection has had a round answered or refused, and
        on average every guessing address an answer."""
        return (len(self.body_rounds) == self.scale.bodies
                and self.guesses_sent() >= min(self.scale.pin_addresses, self.scale.wrong_pins))

    async def heat(self):
        deadline = time.monotonic() + HEAT_SECONDS
        while not self.hot() and time.monotonic() < deadline:
            await asyncio.sleep(0.05)
        return self.hot()

    def guesses_sent(self):
        return sum(self.pin_answers.values())

    async def lift(self):
        self.stopping = True
        tasks = self.tasks + list(self.reopening)
        for task in tasks:
            task.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
        for kind in self.held:
            for held in list(self.held[kind]):
                held.transport.abort()
        for writer in list(self.stalled_open):
            writer.transport.abort()


# ---------------------------------------------------------------- the batch


def make_batch(directory, count):
    """`count` files of mixed sizes: tiny, around the 1 MiB piece size of
    nivra-send, and a few MiB."""
    sizes = [1, 17, 1000, 4096, 65_535, 65_536, 100_000, MiB - 1, MiB, MiB + 1, 2_500_000, 3 * MiB, 123_457, 7,
             777_777]
    rng = random.Random(16)
    directory.mkdir()
    files = {}
    for i in range(count):
        size = sizes[i] if i < len(sizes) else rng.randrange(1, 4 * MiB)
        name = f"file-{i:03d}.bin"
        content = rng.randbytes(size)
        (directory / name).write_bytes(content)
        files[name] = content
    return files


async def send_batch(page, send, port, fingerprint, directory, deadline, failed):
    """Runs nivra-send as a user would: once, and again after a failure to
    connect or a refusal, until the deadline. Returns the report of the try
    that stored everything and its title; `failed` gets why each failed try
    failed."""
    while True:
        pin = await page.call("GetServerPIN")  # what the QR code shows right now
        title = f"siege batch {len(failed) + 1}"
        process = await asyncio.create_subprocess_exec(
            send, "--address", "127.0.0.1", "--port", str(port), "--pin", pin, "--fingerprint", fingerprint,
            "--title", title, "--json", "--", str(directory),
            stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE, start_new_session=True,
            preexec_fn=die_with_parent)
        try:
            out, err = await asyncio.wait_for(process.communicate(), max(0.1, deadline - time.monotonic()))
        except (asyncio.TimeoutError, asyncio.CancelledError):
            os.killpg(process.pid, signal.SIGKILL)
            await process.wait()
            raise
        try:
            report = json.loads(out)
        except ValueError:
            report = {}
        if process.returncode == 0:
            return report, title
        why = report.get("error") or err.decode(errors="replace").strip()[-300:]
        failed.append(f"exit {process.returncode}: {why}")
        if len(failed) == 1 or failed[-1] != failed[-2]:
            log(f"nivra-send try {len(failed)} failed ({failed[-1]})")
        # 3: no connection or no protocol answer; 4: registration or batch
        # refused. Anything else means files went wrong, which no retry mends.
        if process.returncode not in (3, 4):
            raise Failed(f"nivra-send stored not every file: {failed[-1]}")
        if time.monotonic() + BATCH_RETRY_PAUSE >= deadline:
            raise asyncio.TimeoutError
        await asyncio.sleep(BATCH_RETRY_PAUSE)


async def compare_export(page, title, files):
    folders = await page.call("GetStoredFolders") or []
    folder = next((f for f in folders if f["name"] == title), None)
    if folder is None:
        raise Failed(f"no folder {title!r} after the batch; folders: {[f['name'] for f in folders]}")
    stored = (await page.call("GetFilesInFolder", folder["id"]))["files"] or []
    if sorted(f["name"] for f in stored) != sorted(files):
        raise Failed(f"the folder holds {len(stored)} files, not the {len(files)} sent")
    exported = await page.call("ExportFiles", [f["id"] for f in stored])
    if len(exported) != len(stored):
        raise Failed(f"{len(exported)} of {len(stored)} files exported")
    for info, path in zip(stored, exported):
        if Path(path).read_bytes() != files[info["name"]]:
            raise Failed(f"{info['name']} came back different from what was sent")


# ---------------------------------------------------------------- the run


async def ping(port):
    """The receiver still serves a peer that behaves."""
    writer = None
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection(
            "127.0.0.1", port, ssl=tls_client()), 20)
        writer.write(f"POST /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Length: 0\r\n\r\n".encode())
        status, _, _ = await asyncio.wait_for(read_answer(reader), 20)
        return status
    except (OSError, asyncio.TimeoutError, ssl.SSLError) as err:
        return repr(err)
    finally:
        if writer:
            writer.transport.abort()


def free_port():
    # Below the ephemeral range: a port the kernel handed out to a probe can
    # come straight back as the source port of our own next connection (the
    # bridge's event stream), and the receiver's wildcard bind then collides
    # with it.
    low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
    for port in random.sample(range(10000, max(low, 10001)), 200):
        family = socket.AF_INET6 if socket.has_ipv6 else socket.AF_INET
        try:
            with socket.socket(family) as probe:
                if family == socket.AF_INET6:
                    probe.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
                probe.bind(("::" if family == socket.AF_INET6 else "0.0.0.0", port))
                return port
        except OSError:
            continue
    raise Failed("no free port below the ephemeral range")


def mib(n):
    return f"{n / MiB:.1f} MiB"


async def siege_run(args, scale, root):
    files = make_batch(root / "batch", scale.files)
    (root / "receiver").mkdir()
    receiver = Receiver(args.devhost, root / "receiver")
    port = free_port()
    receiver.write_settings(port, scale.table)
    page = None
    siege = None
    laying = None
    watch_task = None
    failures = []
    try:
        await receiver.start()
        page = Page(receiver)
        await page.open_events()
        await page.call("CreatePassword", "siege password")
        await page.call("StartServer", port)
        fingerprint = await asyncio.wait_for(page.hashes.get(), 30)
        pin = await page.call("GetServerPIN")
        if await ping(port) != 200:
            raise Failed("the receiver does not answer a ping before the siege")
        idle_rss, _, idle_threads = receiver.status()
        log(f"idle: {mib(idle_rss)} resident, {idle_threads} threads")

        siege = Siege(scale, port, lambda: pin, page)
        watch = Watch(receiver, idle_rss)
        watch_task = asyncio.ensure_future(watch.run())
        died = asyncio.ensure_future(receiver.process.wait())

        started = time.monotonic()
        laid = {}

        def on_laid(task):
            if not task.cancelled() and task.exception() is None:
                laid.update(idle=len(siege.held["idle"]), slow=len(siege.held["slow"]),
                            seconds=time.monotonic() - started)
                log(f"laid in {laid['seconds']:.1f} s: {laid['idle']} idle and {laid['slow']} slow TLS connections"
                    f" held from {sum(map(len, address_plan(scale)))} addresses; {scale.bodies} maximal bodies,"
                    f" {scale.wrong_pins} wrong PINs and {scale.stalled} stalled uploads under way")

        laying = asyncio.ensure_future(siege.lay())
        laying.add_done_callback(on_laid)
        if scale.batch_at:
            # The batch starts at its moment, whether or not every crowd is in place.
            await asyncio.wait({laying, died}, timeout=max(0.0, started + scale.batch_at - time.monotonic()),
                               return_when=asyncio.FIRST_EXCEPTION)
            await asyncio.wait({died}, timeout=max(0.0, started + scale.batch_at - time.monotonic()))
            if died.done():
                laying.cancel()
            elif laying.done() and laying.exception() is not None:
                raise laying.exception()
            swing = ("the receiver died" if died.done() else "in full swing" if siege.hot() and laying.done()
                     else "still laying" if not laying.done() else "laid, not yet in full swing")
        else:
            await asyncio.wait({laying, died}, return_when=asyncio.FIRST_COMPLETED)
            if died.done():
                laying.cancel()
            await asyncio.gather(laying, return_exceptions=died.done())
            # The batch is started into a siege in full swing, not into its first second.
            heating = asyncio.ensure_future(siege.heat())
            await asyncio.wait({heating, died}, return_when=asyncio.FIRST_COMPLETED)
            heating.cancel()
            swing = ("the receiver died" if died.done() else "in full swing" if siege.hot()
                     else f"not in full swing after {HEAT_SECONDS} s")
        log(f"{swing} {time.monotonic() - started:.1f} s after the start, the batch starts: held"
            f" {len(siege.held['idle'])} idle and {len(siege.held['slow'])} slow; bodies {dict(siege.body_answers)},"
            f" wrong PINs {dict(siege.pin_answers)}; stalling peer: {siege.stalled_status}")

        batch_started = time.monotonic()
        retries = []
        batch = asyncio.ensure_future(send_batch(page, args.send, port, fingerprint, root / "batch",
                                                 batch_started + scale.batch_seconds, retries))
        if died.done():
            batch.cancel()
        await asyncio.wait({batch, died}, return_when=asyncio.FIRST_COMPLETED)
        # Connections that end from here on may end with the receiver.
        cut = {kind: sorted(lives) for kind, lives in siege.cut.items()}
        batch_seconds = time.monotonic() - batch_started
        peak_rss, peak_threads, peak_sockets = watch.peak(), watch.peak_threads, watch.peak_sockets
        held_idle_end, held_slow_end = len(siege.held["idle"]), len(siege.held["slow"])
        if scale.stalled and not died.done():
            # Their workers must come free by the upload rate, not by the siege's end.
            def waiting():
                if siege.stalls_ended() or died.done():
                    return False
                if siege.stalls_opened is None:  # not yet registered or announced: a bound of its own
                    return time.monotonic() - batch_started < scale.batch_seconds
                return time.monotonic() - siege.stalls_opened < stalled_bound(scale)
            while waiting():
                await asyncio.sleep(0.2)
        stalled = sorted(siege.stalled, key=lambda ended: ended[1])
        stalled_status = siege.stalled_status
        if not laying.done():
            laying.cancel()
        await asyncio.gather(laying, return_exceptions=True)
        held_idle, held_slow = laid.get("idle", "(not all)"), laid.get("slow", "(not all)")
        await siege.lift()
        lifted = time.monotonic()

        report, title = None, None
        if died.done():
            batch.cancel()
        try:
            report, title = await batch
        except asyncio.CancelledError:
            pass
        except asyncio.TimeoutError:
            failures.append(f"the batch of {scale.files} files did not complete within {scale.batch_seconds:.0f} s")
        except (Failed, BridgeError, OSError) as err:
            failures.append(f"the batch failed: {err}")

        log(f"connections: {held_idle} idle and {held_slow} slow held once laid, {held_idle_end} and"
            f" {held_slow_end} still held when the batch ended; the receiver held at most {peak_sockets} sockets")
        for kind, lives in cut.items():
            if lives and not died.done():
                log(f"{kind}: {len(lives)} closed by the receiver, after {lives[0]:.1f} to {lives[-1]:.1f} s"
                    f" (median {lives[len(lives) // 2]:.1f} s)")
        if siege.refused:
            log(f"not taken: {dict(siege.refused)}")
        log(f"maximal bodies: {dict(siege.body_answers)}")
        log(f"wrong PINs sent: {siege.guesses_sent()} of {scale.wrong_pins}; answers {dict(siege.pin_answers)}")
        log(f"page: confirmations {dict(page.confirmations)}; batches accepted {page.accepted};"
            f" fresh PINs asked for {page.renewed}")
        if scale.stalled:
            ends = collections.Counter(outcome for outcome, _ in stalled)
            after = (f" after {stalled[0][1]:.1f} to {stalled[-1][1]:.1f} s (median {stalled[len(stalled) // 2][1]:.1f} s)"
                     if stalled else "")
            log(f"stalled uploads: {len(stalled)} of {scale.stalled} ended, {dict(ends)}{after}; the peer: {stalled_status}")
            if len(stalled) < scale.stalled or any(outcome.startswith("open") for outcome, _ in stalled):
                failures.append(f"{scale.stalled - len(stalled)} of {scale.stalled} stalled uploads were still open"
                                f" {stalled_bound(scale)} s after they opened ({stalled_status})")
        log(f"batch: {scale.files} files, {mib(sum(map(len, files.values())))},"
            f" {'stored' if report else 'not stored'} after {batch_seconds:.1f} s,"
            f" after {len(retries)} failed tries {dict(collections.Counter(retries)) if retries else ''}")
        log(f"peak: {mib(peak_rss)} resident ({mib(peak_rss - idle_rss)} above idle), {peak_threads} threads")

        if watch.runaway:
            failures.append(f"the receiver's memory reached {mib(watch.runaway)}, {mib(watch.runaway - idle_rss)}"
                            f" above idle; killed there to spare the machine")
        if not args.no_memory_bounds and peak_rss - idle_rss > PEAK_RSS_ABOVE_IDLE:
            failures.append(f"peak resident memory {mib(peak_rss - idle_rss)} above idle; the bound is"
                            f" {mib(PEAK_RSS_ABOVE_IDLE)}")
        if scale.first_try and retries:
            failures.append(f"the batch was not stored on its first try: {retries[0]}")
        if scale.reopen:
            log(f"reopened {siege.reopened} connections the receiver closed or did not take")
        if peak_threads >= THREADS_BELOW:
            failures.append(f"{peak_threads} threads at the peak; the bound is fewer than {THREADS_BELOW}")

        # Memory is judged before the export, which reads the files back.
        while True:
            try:
                rss, _, threads = receiver.status()
            except Gone:
                await receiver.process.wait()
                if not watch.runaway:
                    failures.append(f"the receiver died (status {receiver.process.returncode})")
                raise Failed("\n".join(failures)) from None
            if rss - idle_rss <= SETTLED_RSS_ABOVE_IDLE or time.monotonic() - lifted > SETTLE_SECONDS:
                break
            await asyncio.sleep(0.2)
        log(f"after the siege: {mib(rss)} resident ({mib(rss - idle_rss)} above idle), {threads} threads")
        if not args.no_memory_bounds and rss - idle_rss > SETTLED_RSS_ABOVE_IDLE:
            failures.append(f"{SETTLE_SECONDS} s after the siege resident memory is {mib(rss - idle_rss)} above"
                            f" idle; the bound is {mib(SETTLED_RSS_ABOVE_IDLE)}")

        status = await ping(port)
        if status != 200:
            failures.append(f"after the siege the receiver answers a ping with {status}")
        if report is not None:
            try:
                await compare_export(page, title, files)
            except Failed as err:
                failures.append(str(err))
        log(f"figures: {siege.peak_held} idle and slow connections held at once ({held_idle} and {held_slow} once"
            f" laid; the receiver at most {peak_sockets} sockets), {scale.bodies} maximal bodies, {siege.guesses_sent()} wrong PINs;"
            f" peak {mib(peak_rss - idle_rss)} above idle and {peak_threads} threads; batch of {scale.files}"
            f" files {'stored' if report else 'not stored'} in {batch_seconds:.1f} s;"
            f" {mib(rss - idle_rss)} above idle after")
        failures += page.failures
        if failures:
            raise Failed("\n".join(failures))
    finally:
        if laying and not laying.done():
            laying.cancel()
            await asyncio.gather(laying, return_exceptions=True)
        if siege:
            await siege.lift()
        if watch_task:
            watch_task.cancel()
        if page:
            page.close()
        await receiver.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--devhost", required=True)
    parser.add_argument("--send", required=True)
    parser.add_argument("--scale", choices=SCALES, default=os.environ.get("NIVRA_SIEGE_SCALE", "small"))
    parser.add_argument("--set", action="append", default=[], metavar="FIELD=N",
                        help="changes one figure of the scale, for runs by hand (e.g. --set bodies=0)")
    parser.add_argument("--no-memory-bounds", action="store_true",
                        help="report memory but do not assert it (sanitizer builds, whose allocator keeps memory)")
    args = parser.parse_args()
    scale = SCALES[args.scale]
    for change in args.set:
        field, _, value = change.partition("=")
        if field not in scale.__dataclass_fields__:
            parser.error(f"--set {change}: the scale has no {field!r}")
        scale = dataclasses.replace(scale, **{field: type(getattr(scale, field))(value)})
    log(f"scale {args.scale}: {scale}")
    root = Path(tempfile.mkdtemp(prefix="nivra-siege-"))
    try:
        check_machine(scale, sum(map(len, address_plan(scale))))
        asyncio.run(siege_run(args, scale, root))
    except Skip as why:
        print(f"SKIPPED: {why}", flush=True)
        return SKIP
    except (Failed, Gone) as why:
        print(f"FAILED:\n{why or 'the receiver died'}", flush=True)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    log("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
