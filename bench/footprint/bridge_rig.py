"""The bridge under measurement: the real binary on pipes, what /proc says about its threads and
its memory, and virtual controllers on its virtual HID socket.

Everything the rig sends stays on this machine: controllers are Unix-domain sockets, datagrams
go to loopback only, and the bridge is given a system bus address that does not exist, so its
DNS-SD client cannot reach any daemon and nothing is announced on a real network.
"""
import glob
import json
import os
import queue
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

NINTENDO_VENDOR = 0x057E
RIGHT_JOYCON_PRODUCT = 0x2007
REPORT_PERIOD = 0.015  # a controller's full-report interval
EVENT_TIMEOUT = 5.0

def log(message):
    print(message, flush=True, file=sys.stderr)


def bridge_environment(extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUORVEL_BRIDGE_")}
    env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/bus"
    env.update(extra)
    return env


class Bridge:
    """The bridge with a virtual HID socket in a scratch folder; its stdout is read all along so
    that it never waits on the pipe. Events other than "td_pkt" are queued for wait_for."""

    def __init__(self, binary, env=None):
        self.folder = tempfile.TemporaryDirectory(prefix="quorvel-bench-")
        self.vhid = os.path.join(self.folder.name, "vhid")
        self.packets = 0
        self._events = queue.Queue()
        self.process = subprocess.Popen(
            [binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=bridge_environment({"QUORVEL_BRIDGE_VHID": self.vhid, **(env or {})}))
        self.pid = self.process.pid
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_for("ready")

    def _read(self):
        for line in self.process.stdout:
            if line.endswith(b'"t":"td_pkt"}\n'):
                self.packets += 1
                continue
            self._events.put(json.loads(line))

    def send(self, command):
        self.process.stdin.write((json.dumps(command) + "\n").encode())
        self.process.stdin.flush()

    def wait_for(self, kind, match=lambda event: True, timeout=EVENT_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"no {kind!r} event from the bridge within {timeout} s")
            try:
                event = self._events.get(timeout=left)
            except queue.Empty:
                continue
            if event.get("t") == kind and match(event):
                return event

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=EVENT_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.folder.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- /proc

    def status(self, tid=None):
        path = f"/proc/{self.pid}/task/{tid}/status" if tid else f"/proc/{self.pid}/status"
        with open(path) as f:
            return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)

    def voluntary_switches(self):
        """{tid: voluntary context switches so far} for every thread of the bridge."""
        counts = {}
        for task in glob.glob(f"/proc/{self.pid}/task/*"):
            tid = int(os.path.basename(task))
            try:
                counts[tid] = int(self.status(tid)["voluntary_ctxt_switches"])
            except (FileNotFoundError, ProcessLookupError):
                pass
        return counts

    def thread_roles(self):
        """{tid: role}: each thread's own name (the bridge names every thread it starts), the
        main loop "main"."""
        roles = {}
        for tid in self.voluntary_switches():
            try:
                with open(f"/proc/{self.pid}/task/{tid}/comm") as f:
                    name = f.read().strip()
            except OSError:
                name = f"thread {tid}"
            roles[tid] = "main" if tid == self.pid else name
        return roles

    def memory_kb(self):
        """(VmRSS, VmHWM) in kB."""
        status = self.status()
        return int(status["VmRSS"].split()[0]), int(status["VmHWM"].split()[0])


def wake_ups(bridge, seconds):
    """Voluntary context switches of each of the bridge's threads over `seconds`, by role."""
    roles = bridge.thread_roles()
    before = bridge.voluntary_switches()
    time.sleep(seconds)
    after = bridge.voluntary_switches()
    by_role = {}
    for tid, count in after.items():
        role = roles.get(tid, f"thread {tid}")
        by_role[role] = by_role.get(role, 0) + count - before.get(tid, 0)
    return by_role


def full_report(timer):
    """A full report (0x30) of a right Joy-Con lying flat and still: sticks centred, three
    motion samples reading 1 g along z with no rotation."""
    header = bytes([0x30, timer & 0xFF, 0x8E, 0, 0, 0, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0])
    sample = struct.pack("<6h", 0, 0, 4096, 0, 0, 0)
    return header + sample * 3


class VirtualController:
    """A right Joy-Con on the bridge's virtual HID socket. It reads (and logs the time of) every
    output report; it sends full reports only while told to stream. It never answers
    subcommands: in a start-up round in which it has streamed the bridge tries each step five
    times before it goes on; a round in which it has sent nothing gets no further than its
    first step, sent once."""

    def __init__(self, vhid, serial):
        self.serial = serial
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.sock.connect(vhid)
        self.sock.send(json.dumps({"vendor": NINTENDO_VENDOR, "product": RIGHT_JOYCON_PRODUCT,
                                   "name": "Joy-Con (R)", "serial": serial}).encode())
        self.received = []  # monotonic arrival time of each output report
        self.sent = 0
        self._streaming = threading.Event()
        self._closed = False
        threading.Thread(target=self._drain, daemon=True).start()
        threading.Thread(target=self._stream, daemon=True).start()

    def _drain(self):
        while True:
            try:
                message = self.sock.recv(512)
            except OSError:
                return
            if not message:
                return
            self.received.append(time.monotonic())

    def _stream(self):
        # Paced on an absolute schedule, so the rate holds whatever one send costs.
        while not self._closed:
            self._streaming.wait()
            due = time.monotonic()
            while self._streaming.is_set() and not self._closed:
                try:
                    self.sock.send(full_report(self.sent))
                except OSError:
                    return
                self.sent += 1
                due += REPORT_PERIOD
                time.sleep(max(0.0, due - time.monotonic()))

    def start_streaming(self):
        self._streaming.set()

    def stop_streaming(self):
        self._streaming.clear()
        time.sleep(2 * REPORT_PERIOD)  # let a send in flight finish

    def close(self):
        self._closed = True
        self._streaming.set()
        self.sock.close()


def connect(bridge, serial):
    """A controller that the bridge has taken in ("joy_conn" with its id)."""
    controller = VirtualController(bridge.vhid, serial)
    bridge.wait_for("joy_conn", lambda event: event.get("id") == serial)
    return controller
